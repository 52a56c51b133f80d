import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, screen } from "@testing-library/svelte";
import Recorder from "./Recorder.svelte";
import { ACCOUNT, FakeBridge, deferred } from "../test/fake-bridge";
import { advance, flush } from "../test/clock";
import { setUpViewTests, showView } from "../test/view";
import type { Account, Transcript } from "../lib/types";

const OVER_LENGTH =
  "Bản ghi 31 giây vượt quá thời lượng còn lại (30 giây). Nạp thêm cước phí vào ví hoặc đăng ký gói tháng để tiếp tục.";

const recordButton = () =>
  screen.getByRole("button", { name: /Bắt đầu ghi âm|Dừng ghi âm/ }) as HTMLButtonElement;
const errorLine = () => screen.queryByRole("alert")?.textContent ?? null;

function withAccount(account: Account | null) {
  return new FakeBridge({
    api_get: () => (account ? structuredClone(account) : Promise.reject("network down")),
    stop_and_transcribe: () => ({ text: "xin chào\n  thế giới", seconds: 2 }),
  });
}

const show = () => showView(Recorder);

async function listenFor(bridge: FakeBridge, ms: number) {
  bridge.emit("status", { state: "listening", message: "Listening…" });
  await flush();
  await advance(ms);
  await fireEvent.click(recordButton());
  await flush();
}

setUpViewTests();

describe("length check on stop", () => {
  const thirtySecondsLeft: Account = { ...ACCOUNT, freeRemainingSeconds: 30, walletBalanceVnd: 0 };

  it("cancels a recording longer than the account pays for, naming ⌈elapsed⌉ and ⌊allowed⌋", async () => {
    const bridge = withAccount(thirtySecondsLeft);
    await show();
    await listenFor(bridge, 30_400);
    expect(bridge.callsTo("cancel_recording")).toHaveLength(1);
    expect(bridge.callsTo("stop_and_transcribe")).toHaveLength(0);
    expect(errorLine()).toBe(OVER_LENGTH);
  });

  it.each([
    ["exactly the allowance", thirtySecondsLeft, 30_000],
    ["a wallet of 20.000 ₫", { ...ACCOUNT, freeRemainingSeconds: 0, walletBalanceVnd: 20000 }, 24_000_000],
    [
      "an active subscription",
      { ...ACCOUNT, freeRemainingSeconds: 0, walletBalanceVnd: 0, subscription: { active: true } },
      7_200_000,
    ],
    ["no account loaded", null, 600_000],
  ])("sends the recording with %s", async (_, account, ms) => {
    const bridge = withAccount(account);
    await show();
    await listenFor(bridge, ms);
    expect(bridge.callsTo("cancel_recording")).toHaveLength(0);
    expect(bridge.callsTo("stop_and_transcribe")).toHaveLength(1);
    expect(errorLine()).toBeNull();
  });

  it("measures from the first listening event, not from repeated ones", async () => {
    const bridge = withAccount(thirtySecondsLeft);
    await show();
    bridge.emit("status", { state: "listening", message: "Listening…" });
    await advance(20_000);
    bridge.emit("status", { state: "listening", message: "Listening…" });
    await advance(10_400);
    await fireEvent.click(recordButton());
    await flush();
    expect(errorLine()).toBe(OVER_LENGTH);
  });
});

describe("dictation from the panel", () => {
  it("shows the text of a stop and refreshes the account afterwards", async () => {
    const bridge = withAccount(ACCOUNT);
    await show();
    const before = bridge.callsTo("api_get").length;
    await listenFor(bridge, 2000);
    const card = screen.getByText(/xin chào/);
    expect(card.textContent).toBe("xin chào\n  thế giới");
    const calls = bridge.calls.map((c) => c.name);
    expect(calls.lastIndexOf("api_get")).toBeGreaterThan(calls.indexOf("stop_and_transcribe"));
    expect(bridge.callsTo("api_get").length).toBe(before + 1);
  });

  // The shell's "transcribing" can come after a second press; the shell refuses a second stop.
  it("a second press while the stop is in flight is ignored; the dictation's text shows, no error", async () => {
    const bridge = withAccount(ACCOUNT);
    const stopped = deferred();
    let stops = 0;
    bridge.commands.stop_and_transcribe = () =>
      stops++ === 0 ? stopped.promise : Promise.reject("Not recording");
    await show();
    await listenFor(bridge, 2000);
    await fireEvent.click(recordButton());
    await flush();
    expect(bridge.callsTo("stop_and_transcribe")).toHaveLength(1);
    expect(recordButton().disabled).toBe(true);
    stopped.resolve({ text: "xin chào" });
    await flush();
    expect(errorLine()).toBeNull();
    expect(screen.getByText("xin chào")).toBeTruthy();

    bridge.emit("status", { state: "idle", message: "Pasted" });
    await flush();
    expect(recordButton().disabled).toBe(false);
  });

  it("a second press while the over-length cancel is in flight is ignored", async () => {
    const bridge = withAccount({ ...ACCOUNT, freeRemainingSeconds: 30, walletBalanceVnd: 0 });
    const cancelled = deferred();
    bridge.commands.cancel_recording = () => cancelled.promise;
    await show();
    await listenFor(bridge, 30_400);
    await fireEvent.click(recordButton());
    await flush();
    cancelled.resolve(null);
    await flush();
    expect(bridge.callsTo("cancel_recording")).toHaveLength(1);
    expect(bridge.callsTo("stop_and_transcribe")).toHaveLength(0);
    expect(errorLine()).toBe(OVER_LENGTH);
  });

  it("a failed stop shows its text and returns the panel to ready", async () => {
    const bridge = withAccount(ACCOUNT);
    bridge.commands.stop_and_transcribe = () => Promise.reject("Transcription failed: HTTP 500");
    await show();
    await listenFor(bridge, 2000);
    expect(errorLine()).toBe("Transcription failed: HTTP 500");
    expect(screen.getByText("Sẵn sàng")).toBeTruthy();
    expect(recordButton().getAttribute("aria-label")).toBe("Bắt đầu ghi âm");
    expect(screen.getByText("Chưa có. Ghi âm để xem văn bản được sao chép và dán tự động.")).toBeTruthy();
  });

  it("starts a recording from ready and from the error state, and shows a refused start", async () => {
    const bridge = withAccount(ACCOUNT);
    await show();
    await fireEvent.click(recordButton());
    await flush();
    bridge.emit("status", { state: "error", message: "Sign in first" });
    await flush();
    expect(screen.getByText("Lỗi")).toBeTruthy();
    await fireEvent.click(recordButton());
    await flush();
    expect(bridge.callsTo("start_recording")).toHaveLength(2);

    bridge.commands.start_recording = () => Promise.reject("Already recording");
    await fireEvent.click(recordButton());
    await flush();
    expect(errorLine()).toBe("Already recording");
    expect(screen.getByText("Sẵn sàng")).toBeTruthy();
  });

  it("while transcribing the button is disabled and the cancel button is gone", async () => {
    const bridge = withAccount(ACCOUNT);
    await show();
    bridge.emit("status", { state: "listening", message: "Listening…" });
    await flush();
    expect(screen.getByRole("button", { name: "Huỷ ghi âm" })).toBeTruthy();
    expect(recordButton().getAttribute("aria-label")).toBe("Dừng ghi âm");

    bridge.emit("status", { state: "transcribing", message: "Transcribing…" });
    await flush();
    expect(recordButton().disabled).toBe(true);
    expect(screen.queryByRole("button", { name: "Huỷ ghi âm" })).toBeNull();
    expect(screen.getByText("Đang chuyển văn bản")).toBeTruthy();
    expect(screen.getByText("Transcribing…")).toBeTruthy();
  });

  it("cancel asks the shell and shows a failure", async () => {
    const bridge = withAccount(ACCOUNT);
    await show();
    bridge.emit("status", { state: "listening", message: "" });
    await flush();
    bridge.commands.cancel_recording = () => Promise.reject("Not recording");
    await fireEvent.click(screen.getByRole("button", { name: "Huỷ ghi âm" }));
    await flush();
    expect(bridge.callsTo("cancel_recording")).toHaveLength(1);
    expect(errorLine()).toBe("Not recording");
  });

  it("a hotkey dictation changes the status but not the last text", async () => {
    const bridge = withAccount(ACCOUNT);
    await show();
    bridge.emit("status", { state: "listening", message: "Listening…" });
    bridge.emit("status", { state: "idle", message: "Pasted: hello" });
    await flush();
    expect(screen.getByText("Pasted: hello")).toBeTruthy();
    expect(screen.getByText(/Chưa có\./)).toBeTruthy();
  });
});

describe("showing the panel", () => {
  it("reads the hotkeys, refreshes the account, then subscribes to the status", async () => {
    const account = deferred();
    const bridge = new FakeBridge({
      get_settings: () => ({ hotkey: "Ctrl+Alt+R", cancelHotkey: "Ctrl+Shift+X" }),
      api_get: () => account.promise,
    });
    await show();
    expect(screen.getByText("Ctrl+Alt+R").tagName).toBe("KBD");
    expect(screen.getByText("Ctrl+Shift+X")).toBeTruthy();
    expect(bridge.listening("status")).toBe(false);
    account.resolve(structuredClone(ACCOUNT));
    await flush();
    expect(bridge.listening("status")).toBe(true);
  });

  it("keeps F9 and F8 when the settings cannot be read", async () => {
    new FakeBridge({ get_settings: () => Promise.reject("broken") });
    await show();
    expect(screen.getByText("F9")).toBeTruthy();
    expect(screen.getByText("F8")).toBeTruthy();
    expect(errorLine()).toBeNull();
  });
});

describe("kept recordings", () => {
  // Local times, so the shown time does not depend on the machine's zone.
  const KEPT = [
    {
      id: "20261217-070500-000",
      keptAt: new Date(2026, 11, 17, 14, 5).getTime(),
      seconds: 12.4,
      error: "HTTP 500",
    },
    {
      id: "20261216-013000-000",
      keptAt: new Date(2026, 11, 16, 8, 30).getTime(),
      seconds: 75,
      error: "not signed in",
    },
  ];
  const buttons = (name: string) => screen.queryAllByRole("button", { name }) as HTMLButtonElement[];

  it("shows each with its length and time under the status, and follows the shell's event", async () => {
    const bridge = new FakeBridge({ kept_recordings: () => structuredClone(KEPT) });
    await show();
    const list = screen.getByRole("list", { name: "Bản ghi chưa chuyển được" });
    expect(list.textContent).toContain("0:12");
    expect(list.textContent).toContain("14:05 17/12/2026");
    expect(list.textContent).toContain("1:15");
    expect(list.textContent).toContain("08:30 16/12/2026");
    expect(buttons("Thử lại")).toHaveLength(2);
    expect(buttons("Xóa")).toHaveLength(2);
    // Below the status block, above the hotkeys.
    const status = screen.getByRole("status");
    expect(status.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    bridge.emit("kept-recordings", [KEPT[1]]);
    await flush();
    expect(buttons("Thử lại")).toHaveLength(1);
    bridge.emit("kept-recordings", []);
    await flush();
    expect(screen.queryByRole("list", { name: "Bản ghi chưa chuyển được" })).toBeNull();
  });

  it("Thử lại sends that recording again and ends like a stop from the panel", async () => {
    const sent = deferred();
    const bridge = new FakeBridge({
      kept_recordings: () => structuredClone(KEPT),
      retry_recording: () => sent.promise,
    });
    await show();
    const accountReads = bridge.callsTo("api_get").length;
    await fireEvent.click(buttons("Thử lại")[1]);
    await flush();
    expect(bridge.callsTo("retry_recording").map((c) => c.args)).toEqual([{ id: KEPT[1].id }]);
    // One at a time: a second press cannot send it twice.
    expect([...buttons("Thử lại"), ...buttons("Xóa")].every((b) => b.disabled)).toBe(true);

    sent.resolve({ text: "lần nữa nhé", seconds: 75 });
    await flush();
    expect(screen.getByText("lần nữa nhé")).toBeTruthy();
    expect(bridge.callsTo("api_get").length).toBe(accountReads + 1);
    expect(buttons("Thử lại").every((b) => !b.disabled)).toBe(true);
    expect(errorLine()).toBeNull();
  });

  it("cannot retry while a recording runs or is being transcribed", async () => {
    const bridge = new FakeBridge({ kept_recordings: () => structuredClone(KEPT) });
    await show();
    for (const state of ["listening", "transcribing"]) {
      bridge.emit("status", { state, message: "" });
      await flush();
      expect(buttons("Thử lại").every((b) => b.disabled)).toBe(true);
    }
    bridge.emit("status", { state: "error", message: "Sign in first" });
    await flush();
    expect(buttons("Thử lại").every((b) => !b.disabled)).toBe(true);
  });

  it("Xóa deletes it; the shell's refusals show in the error line", async () => {
    const bridge = new FakeBridge({
      kept_recordings: () => structuredClone(KEPT),
      discard_recording: () => null,
      retry_recording: () => Promise.reject("HTTP 402: insufficient balance"),
    });
    await show();
    await fireEvent.click(buttons("Xóa")[0]);
    await flush();
    expect(bridge.callsTo("discard_recording").map((c) => c.args)).toEqual([{ id: KEPT[0].id }]);
    expect(errorLine()).toBeNull();

    await fireEvent.click(buttons("Thử lại")[0]);
    await flush();
    expect(errorLine()).toBe("HTTP 402: insufficient balance");

    bridge.commands.discard_recording = () => Promise.reject("no such kept recording");
    await fireEvent.click(buttons("Xóa")[0]);
    await flush();
    expect(errorLine()).toBe("no such kept recording");
  });

  it("a panel whose shell cannot list them still dictates", async () => {
    const bridge = new FakeBridge({
      kept_recordings: () => Promise.reject("Command kept_recordings not found"),
    });
    await show();
    expect(screen.queryByRole("list", { name: "Bản ghi chưa chuyển được" })).toBeNull();
    expect(errorLine()).toBeNull();
    expect(bridge.listening("status")).toBe(true);
  });
});

describe("recent transcripts", () => {
  // Newest first, as the shell lists them.
  const RECENT: Transcript[] = [
    { text: "tạm biệt\nhẹn gặp lại", at: new Date(2026, 11, 17, 14, 5).getTime(), seconds: 3.2 },
    { text: "xin chào", at: new Date(2026, 11, 16, 8, 30).getTime(), seconds: 75 },
  ];
  const buttons = (name: string) => screen.queryAllByRole("button", { name }) as HTMLButtonElement[];
  const section = () => screen.queryByRole("list", { name: "Gần đây" });
  const items = () =>
    [...(section()?.querySelectorAll("li") ?? [])].map((li) => li.querySelector("p")?.textContent);

  function stubClipboard(writeText: (text: string) => Promise<void>) {
    const clipboard = { writeText: vi.fn(writeText) };
    Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
    return clipboard;
  }
  afterEach(() => {
    Reflect.deleteProperty(navigator, "clipboard");
  });

  it("lists them newest first under the last text, with their time and length, and adds new ones", async () => {
    const bridge = new FakeBridge({ recent_transcripts: () => structuredClone(RECENT) });
    await show();
    expect(screen.getByRole("heading", { name: "Gần đây" })).toBeTruthy();
    expect(items()).toEqual(["tạm biệt\nhẹn gặp lại", "xin chào"]);
    expect(section()!.textContent).toContain("14:05 17/12/2026 · 0:03");
    expect(section()!.textContent).toContain("08:30 16/12/2026 · 1:15");
    expect(buttons("Sao chép")).toHaveLength(2);
    const last = screen.getByRole("heading", { name: "Văn bản gần nhất" });
    expect(last.compareDocumentPosition(section()!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();

    bridge.emit("transcript-added", { text: "mới nhất", at: Date.now(), seconds: 1 });
    await flush();
    expect(items()).toEqual(["mới nhất", "tạm biệt\nhẹn gặp lại", "xin chào"]);
  });

  it("keeps at most a hundred as new ones arrive", async () => {
    const many = Array.from({ length: 100 }, (_, i) => ({
      text: `lần ${100 - i}`,
      at: 1000 - i,
      seconds: 1,
    }));
    const bridge = new FakeBridge({ recent_transcripts: () => many });
    await show();
    bridge.emit("transcript-added", { text: "lần 101", at: 2000, seconds: 1 });
    await flush();
    expect(items()).toHaveLength(100);
    expect(items()[0]).toBe("lần 101");
    expect(items()[99]).toBe("lần 2");
  });

  it("Sao chép puts that entry's text on the clipboard and says so for a moment", async () => {
    new FakeBridge({ recent_transcripts: () => structuredClone(RECENT) });
    const clipboard = stubClipboard(async () => {});
    await show();
    await fireEvent.click(buttons("Sao chép")[1]);
    await flush();
    expect(clipboard.writeText).toHaveBeenCalledWith("xin chào");
    expect(buttons("Đã sao chép")).toHaveLength(1);
    await advance(2000);
    expect(buttons("Sao chép")).toHaveLength(2);

    stubClipboard(() => Promise.reject(new Error("denied")));
    await fireEvent.click(buttons("Sao chép")[0]);
    await flush();
    expect(errorLine()).toBe("Không sao chép được: denied");
  });

  it("Xóa lịch sử deletes them all; a refusal keeps the list and shows the error", async () => {
    const bridge = new FakeBridge({
      recent_transcripts: () => structuredClone(RECENT),
      clear_history: () => Promise.reject("history: Permission denied"),
    });
    await show();
    await fireEvent.click(buttons("Xóa lịch sử")[0]);
    await flush();
    expect(errorLine()).toBe("history: Permission denied");
    expect(items()).toHaveLength(2);

    bridge.commands.clear_history = () => null;
    await fireEvent.click(buttons("Xóa lịch sử")[0]);
    await flush();
    expect(bridge.callsTo("clear_history")).toHaveLength(2);
    expect(section()).toBeNull();
    expect(screen.queryByRole("heading", { name: "Gần đây" })).toBeNull();
    expect(errorLine()).toBeNull();
  });

  it("a shell without a history shows no section and still dictates", async () => {
    const bridge = new FakeBridge({
      recent_transcripts: () => Promise.reject("Command recent_transcripts not found"),
    });
    await show();
    expect(section()).toBeNull();
    expect(errorLine()).toBeNull();
    expect(bridge.listening("status")).toBe(true);
  });
});
