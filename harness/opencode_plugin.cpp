// The plugin script that Brelk installs into OpenCode, and its filling-in. The script is kept
// here as one template so that the daemon can write it without any file of its own on disk.
#include <fmt/format.h>

#include "harness/opencode.hpp"

namespace brelk::harness::opencode {

namespace {

// The template. Each quoted placeholder occurs exactly once, in the constants at its head.
constexpr std::string_view kTemplate = R"js(// Brelk's plugin for OpenCode. Brelk writes this file at Configure, and deletes it at Remove.
//
// It forwards a short list of OpenCode's events to Brelk's command-line tool, one short-lived
// child process per event, and opens a private socket through which Brelk can queue a user
// message into a conversation. It keeps no rule of the agent's state: it only selects, trims and
// forwards. Nothing in here may disturb OpenCode, so every error is swallowed; only a failed setup
// is reported, as one line on OpenCode's standard error.
//
// OpenCode's plugin context is used through these operations:
//   context.events.subscribe({ types, signal })   an async iterable of events
//   context.hooks.register(name, handler)          a registration (a function or { dispose })
//   context.session.get(id)                        the session, with its "title"
//   context.session.prompt({ sessionID, text, delivery })   adds a user message

import { spawn } from "node:child_process";
import { randomBytes, timingSafeEqual } from "node:crypto";
import { createServer } from "node:net";

const LINK = "__BRELK_LINK__";
const RUN = "__BRELK_RUN__";
const NAME = "__BRELK_NAME__";
const VERSION = 1;
const MAX_SEEN = 1024;
const MAX_SESSIONS = 256;
const MAX_HELD = 16;
const MAX_TEXT = 4096;
const MAX_PROMPT = 1024;
const MAX_FIELD = 256;
const MAX_CHILDREN = 16;
const MAX_FRAME = 64 * 1024;
const FRAME_LIMIT_MS = 2000;
const MAX_SOCKET_PATH = 103;
const MAX_PATH = 4096;
const MAX_FILES = 256;

const WORDS = [
  "session.created",
  "session.inbox.enqueued",
  "session.step.started",
  "session.renamed",
  "session.execution.succeeded",
  "session.execution.failed",
  "session.execution.interrupted",
  "permission.asked",
  "permission.replied",
  "form.created",
  "form.replied",
  "form.cancelled",
  "tool.execute.before",
  "tool.execute.after",
  "brelk.start",
];
const STREAM_TYPES = new Set([
  ...WORDS.filter((w) => !w.startsWith("tool.") && w !== "brelk.start"),
  "session.execution.started",
  "session.text.ended",
]);
const TOOL_HOOKS = [
  ["execute.before", "tool.execute.before"],
  ["execute.after", "tool.execute.after"],
];
const EXTRA = ["--env", "BRELK_OPENCODE_SOCKET", "--env", "BRELK_OPENCODE_TOKEN"];
const COMMANDS = new Set([
  "run", "serve", "web", "acp", "attach", "tui", "export", "import", "models", "auth", "stats",
  "github", "mcp", "agent", "upgrade", "uninstall", "session", "debug",
]);

// One state per OpenCode process, plugin name and version: a reloaded plugin takes it up again.
function state() {
  const key = "__brelk_" + NAME + "_" + VERSION;
  if (!globalThis[key]) {
    globalThis[key] = {
      seen: new Set(),
      parents: new Map(),
      models: new Map(),
      titles: new Map(),
      dirs: new Map(),
      running: new Map(),
      held: new Map(),
      current: undefined,
      answer: undefined,
      children: 0,
      channel: { tried: false, server: undefined, token: undefined, path: undefined, users: 0 },
      reader: undefined,
      context: undefined,
      client: undefined,
    };
  }
  return globalThis[key];
}

function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

// The first n characters of a text; anything else is missing.
function cut(v, n) {
  if (typeof v !== "string") return undefined;
  return Array.from(v).length > n ? Array.from(v).slice(0, n).join("") : v;
}

// Sets a key of a bounded table as its newest entry, dropping the oldest beyond the bound.
function remember(table, key, value) {
  table.delete(key);
  table.set(key, value);
  while (table.size > MAX_SESSIONS) table.delete(table.keys().next().value);
}

// True when the id was seen before; else it is remembered.
function seenBefore(S, id) {
  if (S.seen.has(id)) return true;
  S.seen.add(id);
  while (S.seen.size > MAX_SEEN) S.seen.delete(S.seen.values().next().value);
  return false;
}

function report(what, error) {
  try {
    const message = error && error.message ? error.message : String(error);
    process.stderr.write("[" + NAME + "] " + what + ": " + message + "\n");
  } catch {}
}

// The kind of OpenCode start that runs the plugin, from a command's arguments.
function clientOf(args, parent) {
  const first = args.find((a) => !a.startsWith("-"));
  if (first === undefined || first === "tui" || first === "attach") return "tui";
  if (first === "serve" && args.includes("--stdio")) return parent();
  if (first === "run" || first === "serve" || first === "web" || first === "acp") return first;
  return "other";
}

async function parentArgs() {
  try {
    if (process.platform === "linux") {
      const fs = await import("node:fs");
      const raw = fs.readFileSync("/proc/" + process.ppid + "/cmdline", "utf8");
      return raw.split("\0").filter((a, i, all) => !(i === all.length - 1 && a === ""));
    }
    const { execFileSync } = await import("node:child_process");
    const out = execFileSync("ps", ["-o", "args=", "-p", String(process.ppid)], { encoding: "utf8" });
    return out.trim().split(/\s+/);
  } catch {
    return [];
  }
}

async function client(S) {
  if (S.client === undefined) {
    let parentWord = "tui";
    const args = process.argv.slice(2);
    const first = args.find((a) => !a.startsWith("-"));
    if (first === "serve" && args.includes("--stdio")) {
      const theirs = (await parentArgs()).slice(1);
      const command = theirs.find((a) => COMMANDS.has(a));
      if (command === undefined || command === "tui" || command === "attach") parentWord = "tui";
      else if (["run", "serve", "web", "acp"].includes(command)) parentWord = command;
      else parentWord = "other";
    }
    S.client = clientOf(args, () => parentWord);
  }
  return S.client;
}

// Runs one hook process with the body on its standard input; dropped when too many run.
function forward(S, word, body) {
  if (S.children >= MAX_CHILDREN) return;
  S.children += 1;
  let counted = true;
  const done = () => {
    if (counted) {
      counted = false;
      S.children -= 1;
    }
  };
  try {
    const env = { ...process.env };
    delete env.BRELK_OPENCODE_SOCKET;
    delete env.BRELK_OPENCODE_TOKEN;
    if (S.channel.server) {
      env.BRELK_OPENCODE_SOCKET = S.channel.path;
      env.BRELK_OPENCODE_TOKEN = S.channel.token;
    }
    const child = spawn(LINK, ["hook", "opencode", word, ...EXTRA], {
      stdio: ["pipe", "ignore", "ignore"],
      env,
    });
    child.on("error", done);
    child.on("close", done);
    child.stdin.on("error", () => {});
    child.stdin.end(JSON.stringify(body));
  } catch {
    done();
  }
}

function directoryOf(event) {
  const top = isObject(event.location) ? cut(event.location.directory, MAX_PATH) : undefined;
  if (top !== undefined) return top;
  const data = isObject(event.data) ? event.data : {};
  return isObject(data.location) ? cut(data.location.directory, MAX_PATH) : undefined;
}

// Sets key to value on the object when the value is present.
function put(target, key, value) {
  if (value !== undefined) target[key] = value;
  return target;
}

// The data of a stream event that Brelk uses, each text trimmed to its bound.
function keep(type, data) {
  const out = {};
  const field = (k) => put(out, k, cut(data[k], MAX_FIELD));
  switch (type) {
    case "session.created":
      field("sessionID");
      field("parentID");
      if (isObject(data.location)) {
        const d = cut(data.location.directory, MAX_PATH);
        if (d !== undefined) out.location = { directory: d };
      }
      if (isObject(data.model)) {
        const m = cut(data.model.id, MAX_FIELD);
        if (m !== undefined) out.model = { id: m };
      }
      break;
    case "session.step.started":
      field("sessionID");
      if (isObject(data.model)) {
        const m = cut(data.model.id, MAX_FIELD);
        if (m !== undefined) out.model = { id: m };
      }
      break;
    case "session.renamed":
      field("sessionID");
      field("title");
      break;
    case "session.inbox.enqueued":
      field("sessionID");
      if (isObject(data.item)) {
        const item = {};
        put(item, "type", cut(data.item.type, MAX_FIELD));
        put(item, "delivery", cut(data.item.delivery, MAX_FIELD));
        if (isObject(data.item.payload)) {
          const text = cut(data.item.payload.text, MAX_PROMPT);
          if (text !== undefined) item.payload = { text };
        }
        out.item = item;
      }
      break;
    case "permission.asked":
      field("id");
      field("sessionID");
      field("action");
      break;
    case "permission.replied":
      field("sessionID");
      field("requestID");
      field("reply");
      break;
    case "form.created":
      if (isObject(data.form)) {
        const form = {};
        put(form, "id", cut(data.form.id, MAX_FIELD));
        put(form, "sessionID", cut(data.form.sessionID, MAX_FIELD));
        if (isObject(data.form.metadata)) {
          const kind = cut(data.form.metadata.kind, MAX_FIELD);
          if (kind !== undefined) form.metadata = { kind };
        }
        out.form = form;
      }
      break;
    case "form.replied":
    case "form.cancelled":
      field("id");
      field("sessionID");
      break;
    default:
      field("sessionID");
  }
  return out;
}

async function bodyOf(S, event, type, data, session, directory, extra) {
  const brelk = { ...extra, client: await client(S) };
  const parent = session === undefined ? undefined : S.parents.get(session);
  if (parent !== undefined) brelk.parent = parent;
  const body = {};
  put(body, "id", cut(event.id, MAX_FIELD));
  body.type = type;
  body.data = keep(type, data);
  if (directory !== undefined) body.location = { directory };
  body.brelk = brelk;
  return body;
}

function isMain(S, session) {
  return !S.parents.has(session);
}

async function treatTitle(S, session, title, directory) {
  if (typeof title !== "string") return;
  const t = cut(title.trim(), MAX_FIELD);
  if (!t || !isMain(S, session) || S.titles.get(session) === t) return;
  remember(S.titles, session, t);
  const body = {
    type: "session.renamed",
    data: { sessionID: session, title: t },
    brelk: { client: await client(S) },
  };
  if (directory !== undefined) body.location = { directory };
  forward(S, "session.renamed", body);
}

async function readTitle(S, session, directory) {
  try {
    if (!S.reader || S.titles.has(session)) return;
    const found = await S.reader(session);
    if (isObject(found)) await treatTitle(S, session, found.title, directory);
  } catch {}
}

async function begin(S, session, directory) {
  S.current = session;
  readTitle(S, session, directory);
  const body = {
    type: "brelk.start",
    location: { directory },
    data: { sessionID: session, source: "open" },
    brelk: { client: await client(S) },
  };
  forward(S, "brelk.start", body);
}

async function onEvent(S, event) {
  if (!isObject(event) || !STREAM_TYPES.has(event.type)) return;
  const type = event.type;
  const id = cut(event.id, MAX_FIELD);
  if (id !== undefined && seenBefore(S, id)) return;
  const data = isObject(event.data) ? event.data : {};
  const session =
    cut(data.sessionID, MAX_FIELD) ?? (isObject(data.form) ? cut(data.form.sessionID, MAX_FIELD) : undefined);
  let directory = directoryOf(event);
  if (session !== undefined) {
    if (directory !== undefined) remember(S.dirs, session, directory);
    else directory = S.dirs.get(session);
  }
  const send = async (extra = {}) =>
    forward(S, type, await bodyOf(S, event, type, data, session, directory, extra));

  if (type === "session.text.ended") {
    if (session !== undefined && session === S.current && typeof data.text === "string")
      S.answer = cut(data.text, MAX_TEXT);
    return;
  }
  if (session === undefined) return send();

  switch (type) {
    case "session.step.started": {
      const model = isObject(data.model) ? cut(data.model.id, MAX_FIELD) : undefined;
      if (!isMain(S, session) || model === undefined || S.models.get(session) === model) return;
      remember(S.models, session, model);
      return send();
    }
    case "session.renamed":
      return treatTitle(S, session, data.title, directory);
    case "session.created": {
      const parent = cut(data.parentID, MAX_FIELD);
      if (parent !== undefined) {
        remember(S.parents, session, parent);
        return send({ parent });
      }
      S.current = session;
      await send();
      if (typeof data.title === "string" && data.title.trim() !== "")
        return treatTitle(S, session, data.title, directory);
      return readTitle(S, session, directory);
    }
    case "session.execution.started": {
      if (!isMain(S, session)) return;
      if (session !== S.current) await begin(S, session, directory);
      remember(S.running, session, true);
      if (session === S.current) S.answer = undefined;
      const held = S.held.get(session) || [];
      S.held.delete(session);
      for (const body of held) forward(S, "session.inbox.enqueued", body);
      return;
    }
    case "session.inbox.enqueued": {
      if (!isMain(S, session)) return send();
      if (session !== S.current) await begin(S, session, directory);
      if (!S.running.get(session)) return send();
      const item = isObject(data.item) ? data.item : {};
      if (item.delivery === "queue") {
        const held = S.held.get(session) || [];
        if (held.length < MAX_HELD)
          held.push(await bodyOf(S, event, type, data, session, directory, {}));
        remember(S.held, session, held);
        return;
      }
      return send({ steer: true });
    }
    default:
      break;
  }
  if (type.startsWith("session.execution.")) {
    if (isMain(S, session)) {
      remember(S.running, session, false);
      if (type === "session.execution.succeeded" && session === S.current) {
        const extra = {};
        if (S.answer !== undefined) extra.answer = S.answer;
        return send(extra);
      }
    }
    return send();
  }
  return send();
}

async function onTool(S, word, payload) {
  if (!isObject(payload)) return;
  const session = cut(payload.sessionID, MAX_FIELD);
  const id = cut(payload.id, MAX_FIELD);
  if (session !== undefined && id !== undefined && seenBefore(S, word + ":" + session + ":" + id))
    return;
  const data = {};
  put(data, "tool", cut(payload.tool, MAX_FIELD));
  put(data, "sessionID", session);
  put(data, "id", id);
  put(data, "status", cut(payload.status, MAX_FIELD));
  if (isObject(payload.input)) {
    const input = {};
    for (const k of ["command", "workdir", "path"]) put(input, k, cut(payload.input[k], MAX_PATH));
    data.input = input;
  }
  if (isObject(payload.result) && isObject(payload.result.output)) {
    const given = payload.result.output;
    const output = {};
    put(output, "target", cut(given.target, MAX_PATH));
    if (Array.isArray(given.files)) {
      output.files = given.files.slice(0, MAX_FILES).map((f) => {
        const entry = {};
        if (isObject(f)) put(entry, "file", cut(f.file, MAX_PATH));
        return entry;
      });
    }
    data.result = { output };
  }
  const body = { type: word, data };
  const directory = session === undefined ? undefined : S.dirs.get(session);
  if (directory !== undefined) body.location = { directory };
  body.brelk = { client: await client(S) };
  const parent = session === undefined ? undefined : S.parents.get(session);
  if (parent !== undefined) body.brelk.parent = parent;
  forward(S, word, body);
}

function tokenMatches(S, given) {
  if (typeof given !== "string" || typeof S.channel.token !== "string") return false;
  const a = Buffer.from(given);
  const b = Buffer.from(S.channel.token);
  return a.length === b.length && timingSafeEqual(a, b);
}

// A request is two JSON lines, each ended by a line feed, and nothing after them.
function handleRequest(S, lines) {
  if (lines.length !== 3 || lines[2] !== "") return;
  let auth;
  let user;
  try {
    auth = JSON.parse(lines[0]);
    user = JSON.parse(lines[1]);
  } catch {
    return;
  }
  if (!isObject(auth) || auth.type !== "auth" || !tokenMatches(S, auth.token)) return;
  if (!isObject(user) || user.type !== "user") return;
  const session = user.session;
  const content = isObject(user.message) ? user.message.content : undefined;
  if (typeof session !== "string" || session === "") return;
  if (typeof content !== "string" || content === "") return;
  try {
    Promise.resolve(
      S.context.session.prompt({ sessionID: session, text: content, delivery: "queue" }),
    ).catch(() => {});
  } catch {}
}

function onConnection(S, connection) {
  let received = Buffer.alloc(0);
  let finished = false;
  const finish = () => {
    if (finished) return;
    finished = true;
    clearTimeout(timer);
    connection.destroy();
  };
  const timer = setTimeout(finish, FRAME_LIMIT_MS);
  connection.on("error", finish);
  connection.on("end", finish);
  connection.on("data", (chunk) => {
    try {
      if (finished) return;
      received = Buffer.concat([received, chunk]);
      if (received.length > MAX_FRAME) return finish();
      const lines = received.toString("utf8").split("\n");
      if (lines.length >= 3) {
        handleRequest(S, lines);
        finish();
      }
    } catch {
      finish();
    }
  });
}

async function openChannel(S) {
  const channel = S.channel;
  if (channel.tried) {
    channel.users += 1;
    return;
  }
  channel.tried = true;
  let fs;
  try {
    fs = await import("node:fs");
  } catch {
    return;
  }
  try {
    if (!fs.existsSync(RUN)) return;
    const path = RUN + "/" + process.pid + ".sock";
    if (Buffer.byteLength(path) > MAX_SOCKET_PATH) return;
    const token = randomBytes(32).toString("hex");
    fs.rmSync(path, { force: true });
    const server = createServer((c) => onConnection(S, c));
    await new Promise((resolve, reject) => {
      server.once("error", reject);
      server.listen(path, () => {
        server.off("error", reject);
        resolve();
      });
    });
    server.on("error", () => {});
    fs.chmodSync(path, 0o600);
    server.unref();
    channel.server = server;
    channel.token = token;
    channel.path = path;
    channel.users = 1;
    process.once("exit", () => {
      try {
        server.close();
      } catch {}
      try {
        fs.rmSync(path, { force: true });
      } catch {}
    });
  } catch {}
}

function dispose(registration) {
  try {
    if (typeof registration === "function") registration();
    else if (registration && typeof registration.dispose === "function") registration.dispose();
  } catch {}
}

export default {
  id: NAME,
  async setup(context) {
    const S = state();
    const aborter = new AbortController();
    const registrations = [];
    let unloading = false;
    try {
      S.context = context;
      if (context && context.session && typeof context.session.get === "function")
        S.reader = (id) => context.session.get(id);
      (async () => {
        try {
          const stream = context.events.subscribe({ types: [...STREAM_TYPES], signal: aborter.signal });
          for await (const event of stream) {
            try {
              await onEvent(S, event);
            } catch {}
          }
        } catch (error) {
          if (!unloading) report("the event stream stopped", error);
        }
      })();
      for (const [hook, word] of TOOL_HOOKS) {
        try {
          registrations.push(
            context.hooks.register(hook, async (payload) => {
              try {
                await onTool(S, word, payload);
              } catch {}
            }),
          );
        } catch (error) {
          report("the hook " + hook + " failed", error);
        }
      }
      await openChannel(S);
    } catch (error) {
      report("the setup failed", error);
    }
    return () => {
      unloading = true;
      aborter.abort();
      for (const r of registrations) dispose(r);
      if (S.channel.users > 0) S.channel.users -= 1;
    };
  },
};
)js";

constexpr std::string_view kLink = "\"__BRELK_LINK__\"";
constexpr std::string_view kRun = "\"__BRELK_RUN__\"";
constexpr std::string_view kName = "\"__BRELK_NAME__\"";

}  // namespace

std::string_view plugin_template() { return kTemplate; }

std::string plugin_text(const std::filesystem::path& tool, const std::filesystem::path& data,
                        std::string_view name) {
  // Texts are made valid UTF-8 first, so the JSON writer can always write them.
  const std::pair<std::string_view, std::string> fills[] = {
      {kLink, quote(tool_text(tool))},
      {kRun, quote(tool_text(run_folder(data)))},
      {kName, quote(tool_text(std::filesystem::path(std::string(name))))},
  };
  std::string out;
  out.reserve(kTemplate.size() + 256);
  std::size_t i = 0;
  while (i < kTemplate.size()) {
    bool replaced = false;
    for (const auto& [placeholder, value] : fills) {
      if (kTemplate.substr(i).starts_with(placeholder)) {
        out += value;
        i += placeholder.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += kTemplate[i++];
  }
  return out;
}

}  // namespace brelk::harness::opencode
