// Browser test of the book search: starts velmorra-host on a staged site with
// the fixture book, drives the page in headless Chromium and checks what a
// reader sees. Screenshots go to the --out folder.
//
//   node book_search.e2e.js --host HOST --site SITE --book BOOK --out DIR
//   node book_search.e2e.js --base URL --guides URL --book BOOK --out DIR
//
// With --base the site is already served there (by several hosts behind a
// proxy, say, whose back button leads to --guides): the checks that restart
// or reconfigure the host are skipped.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { spawn } = require("node:child_process");
const { chromium } = require("playwright-core");

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of args.base ? ["guides", "book", "out"] : ["host", "site", "book", "out"])
  assert.ok(args[k], `--${k} is required`);
fs.mkdirSync(args.out, { recursive: true });

const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const LOOPBACK = "127.0.0.1";

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer().once("error", reject);
    s.listen(0, LOOPBACK, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// A GET, as a supported browser; `from` picks the local address the request
// comes from.
const BROWSER = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
function get(url, from) {
  const options = { headers: { "User-Agent": BROWSER } };
  if (from) Object.assign(options, { localAddress: from, agent: false });
  return new Promise((resolve, reject) => {
    http.get(url, options, res => {
      const chunks = [];
      res.on("data", c => chunks.push(c));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
}

async function waitForServer(url, host) {
  const deadline = Date.now() + 15000;
  for (;;) {
    if (host.exitCode !== null) throw new Error(`velmorra-host exited with ${host.exitCode}`);
    try {
      return await get(url);
    } catch (e) {
      if (Date.now() > deadline) throw new Error(`velmorra-host did not answer at ${url}`);
      await new Promise(r => setTimeout(r, 100));
    }
  }
}

// The text the application stores for a book file: bytes as Windows-1252,
// reading up to the first NUL, every line ending in CR LF.
function storedText(file) {
  let bytes = fs.readFileSync(file);
  const nul = bytes.indexOf(0);
  if (nul >= 0) bytes = bytes.subarray(0, nul);
  const text = new TextDecoder("windows-1252").decode(bytes);
  if (text === "") return "";
  const lines = text.split(/\r\n|\r|\n/);
  if (lines[lines.length - 1] === "") lines.pop();
  return lines.map(l => l + "\r\n").join("");
}

// The two excerpts of a record as the page shows them (CR LF read as LF by
// the HTML parser); the key is upper-cased in a to z only.
function expectedExcerpts(file, search) {
  const text = storedText(file);
  const key = search.trim().replace(/[a-z]/g, c => c.toUpperCase());
  const upper = text.replace(/[a-z]/g, c => c.toUpperCase());
  const at = key === "" ? 0 : Math.max(upper.indexOf(key), 0);
  const lf = s => s.replace(/\r\n/g, "\n").replace(/\r/g, "\n");
  return { link: lf(" " + text.substr(at, 50)), text: lf(text.substr(at + 50, 250)) };
}

async function settled(page) {
  await page.waitForFunction(() => {
    const b = document.getElementById("searchbutton");
    return b && !b.disabled && !/Searching|Starting a new/.test(document.getElementById("message").textContent);
  });
}

async function search(page, words) {
  await page.fill("#searchbox", words);
  const reply = page.waitForResponse(r => r.url().includes("OPER=SEARCHBOOK"));
  await page.press("#searchbox", "Enter");
  await reply;
  await settled(page);
}

// Each result as the reader meets it: the link (its title, address and
// accessible name) and the excerpt below it, whose first part is the
// server's link excerpt.
function results(page) {
  return page.$$eval("#results li", lis =>
    lis.map(li => {
      const a = li.querySelector("a");
      const excerpt = li.querySelector(".searchtext");
      const leadIn = excerpt.querySelector(".lead-in");
      return {
        pdf: a.getAttribute("data-pdf"),
        href: a.href,
        title: a.textContent,
        label: a.getAttribute("aria-label"),
        onclick: a.getAttribute("onclick"),
        link: leadIn ? leadIn.textContent : null,
        text: excerpt.textContent.slice(leadIn ? leadIn.textContent.length : 0),
        marks: Array.from(li.querySelectorAll("mark.hit"), m => m.textContent),
      };
    }));
}

const appIDOf = page => page.evaluate(() => (typeof GAppID === "string" ? GAppID : ""));
const background = page => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
const PAGE_BACKGROUND = "rgb(246, 247, 249)";

function startHost(port, guidesURL, extraEnv) {
  return spawn(args.host, ["--listen", `${LOOPBACK}:${port}`, path.join(args.site, "Velmorra2009.so")], {
    env: { ...process.env, VELMORRA_BACK_BUTTON_URL: guidesURL, VELMORRA_CACHE_DIR: path.join(args.out, "cache"),
           ...extraEnv },
    stdio: ["ignore", "inherit", "inherit"],
  });
}

async function stopHost(host) {
  if (host.exitCode !== null) return;
  host.kill("SIGTERM");
  await new Promise(r => host.once("exit", r));
}

async function main() {
  // The publisher's guides page, where the back button sends the browser.
  // Also another site that tries to frame the book search (/frame).
  let framed = "";
  const guides = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    if (req.url === "/frame") res.end(`<!DOCTYPE html><title>Other</title><iframe src="${framed}"></iframe>`);
    else res.end("<!DOCTYPE html><title>Guides</title><h1>Guides</h1>");
  });
  await new Promise(r => guides.listen(0, LOOPBACK, r));
  const guidesURL = args.base ? args.guides : `http://${LOOPBACK}:${guides.address().port}/guides`;

  const port = args.base ? 0 : await freePort();
  const base = args.base || `http://${LOOPBACK}:${port}`;
  let host = args.base ? null : startHost(port, guidesURL);
  let browser;
  try {
    if (host) await waitForServer(`${base}/`, host);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", e => errors.push(e.message));

    await page.goto(`${base}/Velmora2009/`);
    let appID = await appIDOf(page);
    assert.ok(appID.length >= 32, "the page defines the session's GAppID");
    await page.screenshot({ path: path.join(args.out, "01-start.png") });

    // A word of the fixture book: the two chapters that hold it, in loading
    // order, each with its excerpts, the markup of the book shown as text and
    // the word marked; the chapter below the hidden folder is never loaded.
    await search(page, "reef");
    let found = await results(page);
    assert.deepEqual(found.map(r => r.pdf), ["01-reef.pdf", "03-pilot's notes.pdf"]);
    // Each link is titled from its PDF's name, names it for screen readers
    // and holds the PDF's address; the server's inline handler is gone.
    assert.deepEqual(found.map(r => r.title), ["1. Reef", "3. Pilot's notes"]);
    assert.deepEqual(found.map(r => r.label), ["1. Reef (PDF, opens in a new tab)",
                                               "3. Pilot's notes (PDF, opens in a new tab)"]);
    assert.deepEqual(found.map(r => decodeURIComponent(r.href)),
                     [`${base}/Velmora2009/book/01-reef.pdf`, `${base}/Velmora2009/book/03-pilot's notes.pdf`]);
    assert.deepEqual(found.map(r => r.onclick), [null, null]);
    const reef = expectedExcerpts(path.join(args.book, "01-reef.txt"), "reef");
    assert.equal(found[0].link, reef.link);
    assert.equal(found[0].text, reef.text);
    assert.equal(await page.locator("#results b").count(), 0, "book markup is not rendered");
    assert.ok(found[0].text.includes("<b>bold</b> & friends"));
    const notes = expectedExcerpts(path.join(args.book, "03-pilot's notes.txt"), "reef");
    assert.equal(found[1].link, notes.link);
    assert.equal(found[1].text, notes.text);
    for (const r of found) {
      assert.ok(r.marks.length > 0, "the search word is marked");
      for (const m of r.marks) assert.equal(m.toUpperCase(), "REEF");
    }
    assert.match(await page.textContent("#message"), /2 chapters found/);
    await page.screenshot({ path: path.join(args.out, "02-results.png"), fullPage: true });

    // Words with accents travel as Windows-1252 and come back intact.
    for (const word of ["caf\u00e9", "\u00dcberblick"]) {
      await search(page, word);
      found = await results(page);
      assert.deepEqual(found.map(r => r.pdf), ["02-harbour.pdf"], word);
      const ex = expectedExcerpts(path.join(args.book, "sub", "02-harbour.txt"), word);
      assert.equal(found[0].link, ex.link, word);
      assert.equal(found[0].text, ex.text, word);
      assert.ok(found[0].marks.includes(word), `${word} is marked`);
    }
    await page.screenshot({ path: path.join(args.out, "03-accents.png"), fullPage: true });

    // Nonsense finds nothing and says so.
    await search(page, "zqxjv nonsenseword");
    assert.equal((await results(page)).length, 0);
    assert.match(await page.textContent("#message"), /No chapter contains all of these words/);
    await page.screenshot({ path: path.join(args.out, "04-no-match.png") });

    // The page on a phone-sized screen.
    await search(page, "pilot*");
    await page.setViewportSize({ width: 390, height: 844 });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, "no horizontal scrolling on a phone-sized screen");
    await page.screenshot({ path: path.join(args.out, "05-phone.png"), fullPage: true });
    await page.setViewportSize({ width: 1024, height: 768 });

    // A result opens its chapter's PDF in a new tab, found by name below the
    // book folder.
    await search(page, "reef");
    const pdfReply = context.waitForEvent("response", r => r.url().includes("/book/"));
    const [tab] = await Promise.all([context.waitForEvent("page"), page.locator("#results a").nth(1).click()]);
    const pdf = await pdfReply;
    assert.equal(pdf.status(), 200);
    assert.equal(pdf.headers()["content-type"], "application/pdf");
    assert.match(decodeURIComponent(pdf.url()), /\/Velmora2009\/book\/03-pilot's notes\.pdf$/);
    await tab.waitForTimeout(1000);
    await tab.screenshot({ path: path.join(args.out, "06-pdf.png") });
    await tab.close();
    assert.equal((await results(page)).length, 2, "the results stay in their tab");

    // A middle click opens the link's own address, the PDF, in a new tab.
    const middleReply = context.waitForEvent("response", r => r.url().includes("/book/01-reef"));
    const [middle] = await Promise.all([context.waitForEvent("page"),
                                        page.locator("#results a").first().click({ button: "middle" })]);
    const middlePdf = await middleReply;
    assert.equal(middlePdf.frame().page(), middle, "in the new tab");
    assert.equal(decodeURIComponent(middlePdf.url()), `${base}/Velmora2009/book/01-reef.pdf`);
    assert.equal(middlePdf.status(), 200);
    assert.equal((await get(middlePdf.url())).headers["content-type"], "application/pdf");
    await middle.close();

    // The words are in the address: a reload searches them again, in the
    // same session.
    assert.match(page.url(), /#q=reef$/);
    await page.reload();
    await settled(page);
    assert.equal(await page.inputValue("#searchbox"), "reef");
    assert.deepEqual((await results(page)).map(r => r.pdf), ["01-reef.pdf", "03-pilot's notes.pdf"]);
    assert.equal(await appIDOf(page), appID, "the reload kept the session");
    assert.match(page.url(), /\/EXEC\/\d+\/[0-9a-f]+#q=reef$/);
    // An address with words opens with their results, in a new session.
    const shared = await context.newPage();
    await shared.goto(`${base}/Velmora2009/#q=${encodeURIComponent("caf\u00e9")}`);
    await settled(shared);
    assert.equal(await shared.inputValue("#searchbox"), "caf\u00e9");
    assert.deepEqual((await results(shared)).map(r => r.pdf), ["02-harbour.pdf"]);
    assert.notEqual(await appIDOf(shared), appID);
    await shared.close();

    // Another site cannot show the page in a frame.
    framed = `${base}/Velmora2009/`;
    const other = await context.newPage();
    await other.goto(`http://${LOOPBACK}:${guides.address().port}/frame`);
    await other.waitForTimeout(500);
    const frame = other.frames().find(f => f !== other.mainFrame());
    assert.ok(frame, "the other site's frame exists");
    assert.equal(await frame.locator("#searchbox").count().catch(() => 0), 0, "the page is not shown in another site's frame");
    await other.close();

    // A search reply carrying markup (a NUL makes the engine quote the text
    // before it) shows that markup as text and runs none of it, opened as a
    // page of its own or inside a frame.
    const payload = "<img src=x onerror=window.injected=1><script>window.injected=2</script>";
    const attack = `${base}/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=${encodeURIComponent(payload)}%00` +
        `&IW_SessionID=${appID}`;
    const victim = await context.newPage();
    const attackReply = await victim.goto(attack);
    assert.equal(attackReply.headers()["x-content-type-options"], "nosniff");
    assert.match(attackReply.headers()["content-security-policy"], /default-src 'none'/);
    await victim.waitForTimeout(300);
    assert.equal(await victim.evaluate(() => window.injected), undefined, "the injected script did not run");
    assert.equal(await victim.locator("img, script").count(), 0, "the reply holds no markup of the search");
    assert.ok((await victim.textContent("body")).includes(payload), "the search text shows as text");
    await victim.screenshot({ path: path.join(args.out, "07-injection.png") });
    await victim.close();
    // The same search from the page says in plain words that it failed; the
    // engine's text, shown as text, waits in a collapsed detail.
    await search(page, payload + "\u0000");
    assert.match(await page.textContent("#message"), /^These words could not be searched/);
    assert.equal(await page.locator("#message details").getAttribute("open"), null, "the detail is collapsed");
    assert.ok(!(await page.locator("#message pre").isVisible()), "the engine's text is hidden");
    assert.match(await page.textContent("#message pre"), /<img src=x onerror=/);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal((await results(page)).length, 0);
    await page.click("#message summary");
    assert.ok(await page.locator("#message pre").isVisible(), "the detail opens");
    await page.screenshot({ path: path.join(args.out, "07-error-detail.png") });

    if (host) {
      // The host restarts (with a cap of 3 sessions per client address from
      // now on): the session is gone. Its page's address alone shows the
      // styled "Session ended" page with a way back; with the words, it goes
      // on to a new session that searches them (a reload after the session's
      // server stopped). The page itself, searching, starts a new session and
      // searches again.
      await search(page, "reef");
      const oldAddress = page.url();
      await stopHost(host);
      host = startHost(port, guidesURL, { VELMORRA_MAX_SESSIONS_PER_CLIENT: "3" });
      await waitForServer(`${base}/`, host);
      const ended = await context.newPage();
      await ended.goto(oldAddress.replace(/#.*$/, ""));
      assert.equal(await ended.textContent("h2"), "Session ended");
      assert.equal(await background(ended), PAGE_BACKGROUND, "the page's styles apply");
      assert.equal(await ended.getAttribute("#back", "href"), "/Velmora2009/");
      await ended.screenshot({ path: path.join(args.out, "08-session-ended.png") });
      await ended.close();
      const reopened = await context.newPage();
      await Promise.all([reopened.waitForURL(u => /\/EXEC\/\d+\/[0-9a-f]{32}#q=reef$/.test(u.href) &&
                                                  !u.href.includes(appID)),
                         reopened.goto(oldAddress)]);
      await settled(reopened);
      assert.deepEqual((await results(reopened)).map(r => r.pdf), ["01-reef.pdf", "03-pilot's notes.pdf"]);
      await reopened.close();

      await page.fill("#searchbox", "harbour");
      const oldID = appID;
      await Promise.all([page.waitForURL(u => /\/EXEC\/\d+\/[0-9a-f]{32}#q=harbour$/.test(u.href) &&
                                              !u.href.includes(oldID)),
                         page.press("#searchbox", "Enter")]);
      await settled(page);
      assert.deepEqual((await results(page)).map(r => r.pdf), ["02-harbour.pdf"], "the search ran again");
      const newID = await appIDOf(page);
      assert.ok(newID.length >= 32 && newID !== appID, "in a new session");
      appID = newID;

      // The page and the reopened address hold two of this address's 3
      // sessions; one more starts, and then the next reader from here gets
      // the styled "Server busy" page, while another address still gets a
      // session.
      assert.equal((await get(`${base}/Velmora2009/`)).status, 200);
      const capped = await context.newPage();
      const cappedReply = await capped.goto(`${base}/Velmora2009/#q=reef`);
      assert.equal(cappedReply.status(), 429);
      assert.equal(await capped.textContent("h2"), "Server busy");
      assert.equal(await background(capped), PAGE_BACKGROUND, "the page's styles apply");
      assert.equal(await capped.getAttribute("#back", "href"), "/Velmora2009/#q=reef");
      await capped.screenshot({ path: path.join(args.out, "09-server-busy.png") });
      await capped.close();
      const other = await get(`${base}/Velmora2009/`, "127.0.0.2");
      assert.equal(other.status, 200, "another client address still gets a session");
      assert.match(other.body.toString("latin1"), /var GAppID = "[0-9a-f]{32}"/);
      // The capped reader's own session keeps answering.
      await search(page, "reef");
      assert.equal((await results(page)).length, 2);
    }

    // Going back ends the session and lands on the guides page.
    for (let i = 0; i < 3 && !page.url().startsWith(guidesURL); i++) {
      await page.goBack().catch(() => {});
      await page.waitForURL(u => u.href.startsWith(guidesURL), { timeout: 5000 }).catch(() => {});
    }
    assert.equal(page.url(), guidesURL);
    await page.screenshot({ path: path.join(args.out, "10-back.png") });
    const stale = await get(`${base}/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=reef&IW_SessionID=${appID}`);
    assert.equal(stale.body.toString("latin1"), "Session expired");

    // Nothing outside the book's PDFs is served.
    for (const name of ["hidden.pdf", "..%2F..%2FVelmorra2009.so", "..%2FTemplates%2FIWMainForm.html", "01-reef.txt"]) {
      assert.equal((await get(`${base}/Velmora2009/book/${name}`)).status, 404, name);
    }

    assert.deepEqual(errors, [], "no script errors on the page");
  } finally {
    if (browser) await browser.close();
    guides.close();
    if (host) await stopHost(host);
  }
  if (host) assert.equal(host.exitCode, 0, "velmorra-host stops cleanly");
  console.log("book search browser test: 1 passed, 0 failed");
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
