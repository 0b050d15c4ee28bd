#!/usr/bin/env node
// Runs the stand-in vendor service on the loopback interface.
//
//   node tools/standin/server.mjs [--port N] [--demo]
//
// The first line on standard output is {"event":"standin.listening","url":"http://127.0.0.1:PORT"};
// later lines are the service's events (for example the reset tokens it issues), one JSON object each.
// Port 0 (the default) lets the system choose a free port. With --demo the demo account (an
// identity graph with scans and fixes) exists from the start, and the second line names its
// sign-in: {"event":"standin.demo_account","email":...,"password":...}.
import { createServer } from "node:http";
import { load_contract, load_model } from "./contract.mjs";
import { create_standin } from "./app.mjs";

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index >= 0 && index + 1 < process.argv.length ? process.argv[index + 1] : fallback;
}

const port = Number(option("--port", "0"));
if (!Number.isInteger(port) || port < 0 || port > 65535) {
  process.stderr.write(`invalid --port: ${option("--port", "")}\n`);
  process.exit(2);
}

const print = (record) => process.stdout.write(`${JSON.stringify(record)}\n`);

let contract;
let model;
try {
  contract = await load_contract();
  model = await load_model();
} catch (error) {
  process.stderr.write(`the stand-in service cannot load the API contract: ${error.message}\n`);
  process.exit(1);
}

const service = create_standin({ contract, model, log: print });
const demo = process.argv.includes("--demo") ? service.ensure_demo_user() : null;
const server = createServer((req, res) => {
  service.handle(req, res).catch((error) => {
    process.stderr.write(`${error?.stack ?? error}\n`);
    if (!res.headersSent) res.writeHead(500);
    res.end();
  });
});

server.listen(port, "127.0.0.1", () => {
  const address = server.address();
  print({ event: "standin.listening", url: `http://127.0.0.1:${address.port}` });
  if (demo) print({ event: "standin.demo_account", email: demo.email, password: demo.password });
});

for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => server.close(() => process.exit(0)));
}
