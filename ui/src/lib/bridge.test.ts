import { beforeEach, describe, expect, it } from "vitest";
import { invoke, listen, plugin } from "./bridge";
import { FakeBridge } from "../test/fake-bridge";
import { flush } from "../test/clock";

describe("listen", () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = new FakeBridge();
  });

  it("shares one shell subscription per event and releases it with the last handler", async () => {
    const a: unknown[] = [];
    const b: unknown[] = [];
    const offA = await listen("status", (p) => a.push(p));
    const offB = await listen("status", (p) => b.push(p));
    expect(bridge.callsTo("event.listen")).toHaveLength(1);

    bridge.emit("status", { state: "listening" });
    expect(a).toEqual([{ state: "listening" }]);
    expect(b).toEqual([{ state: "listening" }]);

    offA();
    offA(); // a second call must not release b's share
    await flush();
    expect(bridge.listening("status")).toBe(true);
    bridge.emit("status", 2);
    expect(a).toHaveLength(1);
    expect(b).toEqual([{ state: "listening" }, 2]);

    offB();
    await flush();
    expect(bridge.listening("status")).toBe(false);
    expect(bridge.callsTo("event.unlisten")[0].args).toEqual({ event: "status", id: 1 });
  });

  it("keeps the events of different names apart and survives a throwing handler", async () => {
    const seen: string[] = [];
    await listen("auth", () => {
      throw new Error("handler bug");
    });
    await listen("auth", (p) => seen.push(`auth:${p}`));
    await listen("auth-error", (p) => seen.push(`error:${p}`));
    bridge.emit("auth", "tok");
    bridge.emit("auth-error", "access_denied");
    expect(seen).toEqual(["auth:tok", "error:access_denied"]);
  });

  it("rejects when the shell refuses the subscription, and a later attempt asks again", async () => {
    bridge.revoked.add("event.listen");
    const lost: unknown[] = [];
    await expect(listen("status", (p) => lost.push(p))).rejects.toBe(
      "event.listen not allowed on window `main`",
    );

    bridge.revoked.delete("event.listen");
    const got: unknown[] = [];
    await listen("status", (p) => got.push(p));
    bridge.emit("status", 1);
    expect(got).toEqual([1]);
    expect(lost).toEqual([]);
    expect(bridge.callsTo("event.listen")).toHaveLength(2);
  });
});

// The texts docs/bridge.md gives for each way the shell turns a call down, as the page's callers see them.
describe("failures from the shell", () => {
  beforeEach(() => {
    new FakeBridge();
  });

  it.each([
    ["an unknown command", () => invoke("no_such_command"), "Command no_such_command not found"],
    ["an operation not granted", () => plugin("process.exit"), "process.exit not allowed on window `main`"],
    ["a granted operation this build lacks", () => plugin("updater.check"), "updater.check is not available"],
    [
      "a URL outside the opener's scope",
      () => plugin("opener.open_url", { url: "file:///x" }),
      "opener.open_url not allowed: `file:///x` matches none of the allowed URLs (mailto:*, tel:*, http://*, https://*)",
    ],
    [
      "a missing argument",
      () => plugin("event.listen", {}),
      "invalid args `event` for command `event.listen`: command event.listen missing required key event",
    ],
  ])("%s rejects with the shell's text", async (_, call, text) => {
    await expect(call()).rejects.toBe(text);
  });
});
