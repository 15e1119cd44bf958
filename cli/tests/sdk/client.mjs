// A real MCP client (the TypeScript SDK) starts `brelk mcp claude` over its stdio transport,
// initializes, lists the tools and calls one. It prints one JSON line with what it saw and exits
// 1 on any protocol error.
//
//   node client.mjs BRELK HOME TOOL
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport } from "@modelcontextprotocol/sdk/client/stdio.js";
import { LATEST_PROTOCOL_VERSION } from "@modelcontextprotocol/sdk/types.js";

const [brelk, home, tool] = process.argv.slice(2);
const errors = [];
const transport = new StdioClientTransport({
  command: brelk,
  args: ["mcp", "claude"],
  env: { ...process.env, HOME: home },
  stderr: "pipe",
});
let negotiated = null;
const setVersion = transport.setProtocolVersion?.bind(transport);
transport.setProtocolVersion = (v) => {
  negotiated = v;
  setVersion?.(v);
};
const client = new Client({ name: "brelk-sdk-test", version: "1.0.0" });
client.onerror = (e) => errors.push(String(e));
try {
  await client.connect(transport);
  const tools = await client.listTools();
  const result = await client.callTool({ name: tool, arguments: {} });
  await client.close();
  console.log(JSON.stringify({
    asked: LATEST_PROTOCOL_VERSION,
    negotiated,
    server: client.getServerVersion() ?? null,
    instructions: client.getInstructions()?.length ?? 0,
    tools: tools.tools.map((t) => t.name),
    result,
    errors,
  }));
  process.exit(errors.length === 0 ? 0 : 1);
} catch (e) {
  console.log(JSON.stringify({ failed: String(e), errors }));
  process.exit(1);
}
