// A stand-in for the agent gateway, steered by FAKE_* variables of its environment:
//   FAKE_RECORD        folder where each run writes <pid>.json (arguments, environment, child pid)
//   FAKE_LISTEN_MS     delay before it listens on --port; -1: never listens
//   FAKE_STATUS        status of every answer (default 405)
//   FAKE_EXIT_MS       exits by itself this long after start
//   FAKE_EXIT_CODE     exit code, or a signal name such as SIGKILL (default 0)
//   FAKE_IGNORE_TERM   1: ignores SIGTERM
//   FAKE_TITLE         a process title to take, as the gateway does once its command runs
//   FAKE_CHILD         1: starts a child process that ignores SIGTERM; 2: that child starts a
//                      grandchild that ignores SIGTERM too, whose pid goes to <pid>.grandchild
// Any request to /exit?code=N makes it exit with N.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { spawn } from "node:child_process";

const env = process.env;
const args = process.argv.slice(2);
const port = Number(args[args.indexOf("--port") + 1]);

if (env.FAKE_TITLE) process.title = env.FAKE_TITLE;
if (env.FAKE_IGNORE_TERM === "1") process.on("SIGTERM", () => {});

let childPid = 0;
const stubborn = "process.on('SIGTERM',()=>{}); setInterval(()=>{}, 1000);";
if (env.FAKE_CHILD === "1" || env.FAKE_CHILD === "2") {
  let script = stubborn;
  if (env.FAKE_CHILD === "2") {
    const out = JSON.stringify(path.join(env.FAKE_RECORD ?? "/tmp", `${process.pid}.grandchild`));
    script =
      `const c = require('node:child_process').spawn(process.execPath, ['-e', ${JSON.stringify(stubborn)}], {stdio: 'ignore'});` +
      `require('node:fs').writeFileSync(${out}, String(c.pid));` + stubborn;
  }
  const child = spawn(process.execPath, ["-e", script], { stdio: "ignore" });
  childPid = child.pid;
}

function exitWith(code) {
  if (typeof code === "string" && code.startsWith("SIG")) process.kill(process.pid, code);
  else process.exit(Number(code));
}

if (env.FAKE_RECORD) {
  const keys = Object.keys(env).filter((k) => k.startsWith("OPENCLAW_") || k === "PATH" || k === "HOME");
  const picked = Object.fromEntries(keys.map((k) => [k, env[k]]));
  fs.mkdirSync(env.FAKE_RECORD, { recursive: true });
  fs.writeFileSync(
    path.join(env.FAKE_RECORD, `${process.pid}.json`),
    JSON.stringify({ argv: process.argv.slice(1), env: picked, envNames: Object.keys(env), childPid, stdinIsNull: !process.stdin.isTTY }),
  );
}

const listenMs = Number(env.FAKE_LISTEN_MS ?? "0");
const status = Number(env.FAKE_STATUS ?? "405");
const server = http.createServer((req, res) => {
  const url = new URL(req.url, "http://127.0.0.1");
  if (url.pathname === "/exit") {
    res.end();
    setTimeout(() => exitWith(url.searchParams.get("code") ?? "0"), 20);
    return;
  }
  res.statusCode = status;
  res.end();
});
if (listenMs >= 0) setTimeout(() => server.listen(port, "127.0.0.1"), listenMs);
if (env.FAKE_EXIT_MS) setTimeout(() => exitWith(env.FAKE_EXIT_CODE ?? "0"), Number(env.FAKE_EXIT_MS));
setInterval(() => {}, 1000);
