// The book search served by three hosts behind nginx (scripts/cluster.sh):
// the browser test of the book search passes through it; 30 sessions opened
// at once spread over the three hosts and each one's later requests reach
// its host (the hosts' access logs, which name the client nginx forwarded);
// a host stopped with SIGTERM while sessions search leaves its sessions with
// "Session expired" and new sessions on the live hosts, and disturbs no
// other session.
//
//   node cluster.e2e.js --src SOURCE --build BUILD --book BOOK --out DIR
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { spawn } = require("node:child_process");

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const k of ["src", "build", "book", "out"]) assert.ok(args[k], `--${k} is required`);
fs.mkdirSync(args.out, { recursive: true });

const LOOPBACK = "127.0.0.1";
const HOSTS = 3;
const SESSIONS = 30;
const BROWSER = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
const sleep = ms => new Promise(r => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer().once("error", reject);
    s.listen(0, LOOPBACK, () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One reader: its own address (127.0.0.N, all of it loopback) and its own
// cookie jar, as a browser on a machine of its own.
class Reader {
  constructor(base, address) {
    this.base = base;
    this.address = address;
    this.cookie = "";
    this.appID = "";
  }

  get(pathAndQuery) {
    return new Promise((resolve, reject) => {
      const headers = { "User-Agent": BROWSER };
      if (this.cookie) headers.Cookie = this.cookie;
      http.get(this.base + pathAndQuery, { headers, localAddress: this.address, agent: false }, res => {
        const chunks = [];
        res.on("data", c => chunks.push(c));
        res.on("end", () => {
          for (const line of [].concat(res.headers["set-cookie"] || [])) {
            const m = /^(velmorra_route=[0-9a-f]+)/.exec(line);
            if (m) this.cookie = m[1];
          }
          resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString("latin1") });
        });
      }).on("error", reject);
    });
  }

  async start() {
    const page = await this.get("/Velmora2009/");
    assert.equal(page.status, 200, `${this.address} starts a session`);
    const m = /var GAppID = "([0-9a-f]{32})"/.exec(page.body);
    assert.ok(m, "the page carries its session's identifier");
    this.appID = m[1];
  }

  async search(words) {
    const reply = await this.get(`/Velmora2009/?OPER=SEARCHBOOK&SEARCHSTRING=${encodeURIComponent(words)}` +
                                 `&IW_SessionID=${this.appID}`);
    return reply.status === 200 ? reply.body : `HTTP ${reply.status}`;
  }
}

// Per host, the client addresses of its access log, each with its count.
function hostClients() {
  const clients = [];
  for (let i = 1; i <= HOSTS; i++) {
    const seen = new Map();
    const log = path.join(args.out, "cluster", `host-${i}.access.log`);
    const text = fs.existsSync(log) ? fs.readFileSync(log, "utf8") : "";
    for (const line of text.split("\n")) {
      const m = /^\S+ (\S+) "/.exec(line);
      if (m) seen.set(m[1], (seen.get(m[1]) || 0) + 1);
    }
    clients.push(seen);
  }
  return clients;
}

function hostOf(address) {
  const found = hostClients().map((seen, i) => (seen.has(address) ? i + 1 : 0)).filter(Boolean);
  assert.equal(found.length, 1, `${address} is served by one host (${found.join(", ")})`);
  return found[0];
}

function run(cmd, argv, env) {
  const child = spawn(cmd, argv, { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "inherit"] });
  child.output = "";
  child.stdout.on("data", d => {
    child.output += d;
    process.stdout.write(d);
  });
  child.exited = new Promise(r => child.once("exit", code => r(code)));
  return child;
}

async function main() {
  const guides = http.createServer((req, res) => {
    res.writeHead(200, { "Content-Type": "text/html" });
    res.end("<!DOCTYPE html><title>Guides</title><h1>Guides</h1>");
  });
  await new Promise(r => guides.listen(0, LOOPBACK, r));
  const guidesURL = `http://${LOOPBACK}:${guides.address().port}/guides`;
  const port = await freePort();
  const base = `http://${LOOPBACK}:${port}`;
  const cluster = run("sh", [path.join(args.src, "scripts", "cluster.sh"), String(HOSTS), args.build], {
    VELMORRA_LISTEN: `${LOOPBACK}:${port}`,
    VELMORRA_CLUSTER_DIR: path.join(args.out, "cluster"),
    VELMORRA_BOOK: args.book,
    VELMORRA_BACK_BUTTON_URL: guidesURL,
  });
  try {
    for (let t = 0; !/Book search: open/.test(cluster.output); t++) {
      assert.ok(t < 600, "the cluster starts");
      assert.equal(cluster.exitCode, null, "cluster.sh runs");
      await sleep(100);
    }

    // The reader's whole round through nginx.
    const browser = run("node", [path.join(args.src, "tests", "e2e", "book_search.e2e.js"), "--base", base,
                                 "--guides", guidesURL, "--book", args.book,
                                 "--out", path.join(args.out, "screenshots")]);
    assert.equal(await browser.exited, 0, "the book search's browser test passes through nginx");

    // 30 readers start at once: every host gets some of them.
    const readers = Array.from({ length: SESSIONS }, (_, i) => new Reader(base, `127.0.0.${10 + i}`));
    await Promise.all(readers.map(r => r.start()));
    for (const r of readers) assert.match(r.cookie, /^velmorra_route=[0-9a-f]{32}$/, "nginx hands out a route key");
    // Each searches, opens a PDF and reloads its page: all of it on its host.
    await Promise.all(readers.map(async r => {
      for (const words of ["reef", "harbour", "zqxjv"]) assert.notEqual(await r.search(words), "Session expired");
      assert.equal((await r.get("/Velmora2009/book/01-reef.pdf")).status, 200);
      assert.equal((await r.get(`/Velmora2009/EXEC/1/${r.appID}`)).status, 200);
      assert.match(await r.search("reef"), /^<ul >/);
    }));
    const clients = hostClients();
    const home = new Map(readers.map(r => [r.address, hostOf(r.address)]));
    for (const r of readers) assert.equal(clients[home.get(r.address) - 1].get(r.address), 7, r.address);
    const spread = [1, 2, 3].map(h => readers.filter(r => home.get(r.address) === h).length);
    console.log(`30 sessions over the hosts: ${spread.join(", ")}`);
    for (const n of spread) assert.ok(n > 0, "every host has sessions");

    // Everyone searches in a loop; one host is stopped meanwhile.
    const victim = spread.indexOf(Math.max(...spread)) + 1;
    const victimPid = Number(fs.readFileSync(path.join(args.out, "cluster", `host-${victim}.pid`), "utf8"));
    const replies = new Map(readers.map(r => [r.address, []]));
    let searching = true;
    const loops = readers.map(async r => {
      while (searching) {
        replies.get(r.address).push(await r.search("reef"));
        await sleep(20);
      }
    });
    await sleep(500);
    process.kill(victimPid, "SIGTERM");
    for (let t = 0; t < 200; t++) {
      try {
        process.kill(victimPid, 0);
      } catch (e) {
        break;
      }
      await sleep(50);
    }
    await sleep(1000);
    searching = false;
    await Promise.all(loops);
    for (const r of readers) {
      const got = replies.get(r.address);
      if (home.get(r.address) === victim) {
        assert.equal(got[got.length - 1], "Session expired", `${r.address} on the stopped host`);
      } else {
        for (const g of got) assert.match(g, /^<ul >/, `${r.address} on a live host keeps its answers`);
      }
    }

    // The stopped host's readers start again on a live host, as do new
    // readers; the hosts that kept running kept their readers.
    const moved = readers.filter(r => home.get(r.address) === victim);
    const newcomers = Array.from({ length: 10 }, (_, i) => new Reader(base, `127.0.0.${100 + i}`));
    const before = hostClients();
    for (const r of moved.concat(newcomers)) {
      await r.start();
      assert.match(await r.search("reef"), /^<ul >/, `${r.address} searches on a live host`);
    }
    const after = hostClients();
    for (const r of moved.concat(newcomers)) {
      const grew = after.map((seen, i) => (seen.get(r.address) || 0) - (before[i].get(r.address) || 0));
      assert.equal(grew[victim - 1], 0, r.address);
      assert.deepEqual(grew.filter(n => n > 0), [2], `${r.address} moved to one live host`);
    }
    for (const r of readers.filter(r => home.get(r.address) !== victim)) assert.equal(hostOf(r.address), home.get(r.address));

    // Behind nginx the hosts limit each client address (20 sessions by
    // default), not nginx's own address: one reader at its limit gets the
    // "Server busy" page, the next address still gets a session.
    const greedy = new Reader(base, "127.0.0.200");
    for (let i = 0; i < 20; i++) await greedy.start();
    const refused = await greedy.get("/Velmora2009/");
    assert.equal(refused.status, 429);
    assert.match(refused.body, /Server busy/);
    await new Reader(base, "127.0.0.201").start();
  } finally {
    guides.close();
    if (cluster.exitCode === null) cluster.kill("SIGTERM");
  }
  assert.equal(await cluster.exited, 143, "cluster.sh stops on SIGTERM");
  // Everything it started has stopped.
  for (let i = 1; i <= HOSTS; i++) assert.ok(!fs.existsSync(path.join(args.out, "cluster", `host-${i}.pid`)));
  assert.ok(!fs.existsSync(path.join(args.out, "cluster", "nginx", "nginx.pid")), "nginx has stopped");
  console.log("book search cluster test: 1 passed, 0 failed");
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
