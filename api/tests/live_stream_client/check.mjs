// A real SSE client on nubo-api's live stream, through a TCP proxy of its own that it cuts once:
//   node check.mjs <api base URL> <app session secret>
// Posts a message and waits for its frame; cuts the connection, posts 20 more while cut, lets the
// client reconnect by itself with Last-Event-ID, and checks that every missed event came once, in
// ascending id, marked replayed. Prints "ok" and exits 0, or prints why and exits 1.
import { EventSource } from "eventsource";
import net from "node:net";

const [base, secret] = process.argv.slice(2);
const session = { "x-nubo-app-session": secret };
const fail = (why) => {
  console.log(`failed: ${why}`);
  process.exit(1);
};
setTimeout(() => fail("timed out"), 60_000).unref();

async function api(method, path, body) {
  const res = await fetch(base + path, {
    method,
    headers: { ...session, ...(body ? { "content-type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!res.ok) fail(`${method} ${path} answered ${res.status}: ${await res.text()}`);
  return res.json();
}

// The proxy: forwards to the API while open; cut() drops every connection and stops listening.
const target = new URL(base);
const sockets = new Set();
const proxy = net.createServer((client) => {
  const upstream = net.connect(Number(target.port), target.hostname);
  for (const s of [client, upstream]) {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
    s.on("error", () => {});
  }
  client.pipe(upstream).pipe(client);
  client.on("close", () => upstream.destroy());
  upstream.on("close", () => client.destroy());
});
const listen = (port) => new Promise((done) => proxy.listen(port, "127.0.0.1", () => done(proxy.address().port)));
const cut = () =>
  new Promise((done) => {
    proxy.close(done);
    for (const s of sockets) s.destroy();
  });

const agent = await api("POST", "/api/world/agents", { name: "Echo" });
if (!agent.id) fail(`no agent to talk to in ${JSON.stringify(agent)}`);

const port = await listen(0);
const frames = [];
let waiter = null;
const source = new EventSource(`http://127.0.0.1:${port}/api/world/stream`, {
  fetch: (url, init) => fetch(url, { ...init, headers: { ...init.headers, ...session } }),
});
source.addEventListener("world", (e) => {
  frames.push({ id: e.lastEventId, data: JSON.parse(e.data) });
  if (waiter && waiter()) waiter = null;
});
source.addEventListener("resync", () => fail("the stream resynced"));
const until = (test) =>
  new Promise((done) => {
    if (test()) return done();
    waiter = () => test() && (done(), true);
  });
await new Promise((done, stop) => {
  source.onopen = done;
  source.onerror = () => {};
  setTimeout(() => stop(new Error("stream did not open")), 10_000).unref();
}).catch((e) => fail(e.message));

const created = (body) => (f) => f.data.type === "message.created" && f.data.payload?.body === body;
await api("POST", `/api/world/agents/${agent.id}/messages`, { body: "first" });
await until(() => frames.some(created("first")));
const first = frames.find(created("first"));
if (first.id !== String(first.data.seq)) fail(`frame id ${first.id} is not the event's seq ${first.data.seq}`);
if (first.data.replayed) fail("a live frame is marked replayed");

await cut();
const seen = frames.length;
const missed = Array.from({ length: 20 }, (_, i) => `missed ${i + 1}`);
for (const body of missed) await api("POST", `/api/world/agents/${agent.id}/messages`, { body });
await listen(port);
await until(() => missed.every((body) => frames.some(created(body))));
source.close();

const ids = frames.map((f) => Number(f.id));
for (let i = 1; i < ids.length; i++)
  if (!(ids[i] > ids[i - 1])) fail(`ids not ascending once: ${ids.join(",")}`);
for (const body of missed) {
  const got = frames.filter(created(body));
  if (got.length !== 1) fail(`"${body}" came ${got.length} times`);
  if (got[0].data.replayed !== true) fail(`"${body}" was not marked replayed`);
}
if (frames.slice(seen).length < missed.length) fail("fewer frames after the reconnection than were missed");
console.log("ok");
process.exit(0);
