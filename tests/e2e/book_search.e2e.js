// Browser test of the book search: starts velmorra-host on a staged site with
// the fixture book, drives the page in headless Chromium and checks what a
// reader sees. Screenshots go to the --out folder.
//
//   node book_search.e2e.js --host HOST --site SITE --book BOOK --out DIR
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
for (const k of ["host", "site", "book", "out"]) assert.ok(args[k], `--${k} is required`);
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

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, res => {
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

async function search(page, words) {
  await page.fill("#searchbox", words);
  const reply = page.waitForResponse(r => r.url().includes("OPER=SEARCHBOOK"));
  await page.press("#searchbox", "Enter");
  await reply;
  await page.waitForFunction(() => !document.getElementById("searchbutton").disabled);
}

function results(page) {
  return page.$$eval("#results li", lis =>
    lis.map(li => {
      const a = li.querySelector("a");
      return {
        onclick: a.getAttribute("onclick"),
        link: a.textContent,
        text: li.querySelector(".searchtext").textContent,
        marks: Array.from(li.querySelectorAll("mark.hit"), m => m.textContent),
      };
    }));
}

async function main() {
  // The publisher's guides page, where the back button sends the browser.
  const guides = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!DOCTYPE html><title>Guides</title><h1>Guides</h1>");
  });
  await new Promise(r => guides.listen(0, LOOPBACK, r));
  const guidesURL = `http://${LOOPBACK}:${guides.address().port}/guides`;

  const port = await freePort();
  const base = `http://${LOOPBACK}:${port}`;
  const host = spawn(args.host, ["--listen", `${LOOPBACK}:${port}`, path.join(args.site, "Velmorra2009.so")], {
    env: { ...process.env, VELMORRA_BACK_BUTTON_URL: guidesURL, VELMORRA_CACHE_DIR: path.join(args.out, "cache") },
    stdio: ["ignore", "inherit", "inherit"],
  });
  let browser;
  try {
    await waitForServer(`${base}/`, host);
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true });
    const context = await browser.newContext({ viewport: { width: 1024, height: 768 } });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", e => errors.push(e.message));

    await page.goto(`${base}/Velmora2009/`);
    const appID = await page.evaluate(() => (typeof GAppID === "string" ? GAppID : ""));
    assert.ok(appID.length >= 32, "the page defines the session's GAppID");
    await page.screenshot({ path: path.join(args.out, "01-start.png") });

    // A word of the fixture book: the two chapters that hold it, in loading
    // order, each with its excerpts, the markup of the book shown as text and
    // the word marked; the chapter below the hidden folder is never loaded.
    await search(page, "reef");
    let found = await results(page);
    assert.deepEqual(found.map(r => r.onclick), [
      "OpenPdfByFileName('01-reef.pdf');",
      "OpenPdfByFileName('03-pilot\\'s notes.pdf');",
    ]);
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
      assert.deepEqual(found.map(r => r.onclick), ["OpenPdfByFileName('02-harbour.pdf');"], word);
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
    // The same search from the page says what failed in plain text.
    await search(page, payload + "\u0000");
    assert.match(await page.textContent("#message"), /The search failed: .*<img src=x onerror=/);
    assert.equal(await page.evaluate(() => window.injected), undefined);
    assert.equal((await results(page)).length, 0);

    // Going back ends the session and lands on the guides page.
    for (let i = 0; i < 3 && !page.url().startsWith(guidesURL); i++) {
      await page.goBack().catch(() => {});
      await page.waitForURL(u => u.href.startsWith(guidesURL), { timeout: 5000 }).catch(() => {});
    }
    assert.equal(page.url(), guidesURL);
    await page.screenshot({ path: path.join(args.out, "08-back.png") });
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
    if (host.exitCode === null) {
      host.kill("SIGTERM");
      await new Promise(r => host.once("exit", r));
    }
  }
  assert.equal(host.exitCode, 0, "velmorra-host stops cleanly");
  console.log("book search browser test: 1 passed, 0 failed");
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
