import { beforeEach, describe, expect, it } from "vitest";
import { checkForUpdate, installUpdate, pendingUpdate } from "./updater";
import { APP_VERSION, FakeBridge } from "../test/fake-bridge";
import { flush } from "../test/clock";

const UPDATE = { version: "0.2.0", currentVersion: APP_VERSION, date: "2025-01-05T10:00:00Z", body: "Notes" };

// A download whose progress messages the fake shell sends in the given order.
function shellSending(bridge: FakeBridge, messages: object[], outcome: () => unknown = () => null) {
  bridge.plugins["updater.download_and_install"] = ({ channel }) => {
    for (const message of messages) bridge.emit(`updater://progress/${String(channel)}`, message);
    return outcome();
  };
}

describe("checkForUpdate", () => {
  it("keeps the found update, forgets it after a check that finds none or fails", async () => {
    const bridge = new FakeBridge({}, { "updater.check": () => UPDATE });
    await expect(checkForUpdate()).resolves.toEqual({
      available: true,
      version: "0.2.0",
      notes: "Notes",
      date: "2025-01-05T10:00:00Z",
    });
    expect(pendingUpdate).toEqual(UPDATE);

    bridge.plugins["updater.check"] = () => null;
    await expect(checkForUpdate()).resolves.toEqual({ available: false });
    expect(pendingUpdate).toBeNull();

    bridge.plugins["updater.check"] = () => UPDATE;
    await checkForUpdate();
    bridge.plugins["updater.check"] = () => {
      throw "network down";
    };
    await expect(checkForUpdate()).rejects.toBe("network down");
    expect(pendingUpdate).toBeNull();
  });
});

describe("installUpdate", () => {
  let bridge: FakeBridge;
  beforeEach(async () => {
    bridge = new FakeBridge({}, { "updater.check": () => UPDATE });
    await checkForUpdate();
  });

  it("reports progress in sequence order even when messages arrive shuffled, then restarts", async () => {
    shellSending(bridge, [
      { seq: 2, event: "Progress", chunkLength: 600 },
      { seq: 0, event: "Started", contentLength: 1000 },
      { seq: 4, event: "Finished" },
      { seq: 1, event: "Progress", chunkLength: 250 },
      { seq: 3, event: "Progress", chunkLength: 150 },
    ]);
    const seen: number[] = [];
    void installUpdate((f) => seen.push(f));
    await flush();
    expect(seen).toEqual([0.25, 0.85, 1, 1]);
    expect(bridge.callsTo("process.restart")).toHaveLength(1);
    expect(
      bridge.listening(
        `updater://progress/${String(bridge.callsTo("updater.download_and_install")[0].args.channel)}`,
      ),
    ).toBe(false);
    expect(pendingUpdate).toBeNull();
  });

  it("stays at nothing while the size is unknown and reports 1 at the end", async () => {
    shellSending(bridge, [
      { seq: 0, event: "Started", data: { contentLength: null } },
      { seq: 1, event: "Progress", data: { chunkLength: 500 } },
      { seq: 2, event: "Finished" },
    ]);
    const seen: number[] = [];
    void installUpdate((f) => seen.push(f));
    await flush();
    expect(seen).toEqual([1]);
  });

  it("fails with the shell's text, keeps the update for another try and does not restart", async () => {
    shellSending(bridge, [{ seq: 0, event: "Started", contentLength: 10 }], () => {
      throw "signature verification failed";
    });
    await expect(installUpdate(() => {})).rejects.toBe("signature verification failed");
    expect(bridge.callsTo("process.restart")).toHaveLength(0);
    expect(pendingUpdate).toEqual(UPDATE);
  });

  it("refuses to install without a checked update", async () => {
    bridge.plugins["updater.check"] = () => null;
    await checkForUpdate();
    await expect(installUpdate(() => {})).rejects.toBe("Chưa kiểm tra bản cập nhật.");
    expect(bridge.callsTo("updater.download_and_install")).toHaveLength(0);
  });
});
