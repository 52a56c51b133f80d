import { describe, expect, it, vi } from "vitest";
import { fireEvent, screen } from "@testing-library/svelte";
import Settings from "./Settings.svelte";
import { AccountStore } from "../lib/account.svelte";
import { APP_VERSION, FakeBridge, SETTINGS, deferred, hotkeyStatus } from "../test/fake-bridge";
import { advance, flush } from "../test/clock";
import { setUpViewTests, showView } from "../test/view";
import { PAGE_API_ORIGIN } from "../lib/settings";

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const alertText = () => screen.queryAllByRole("alert").map((e) => e.textContent);

const show = (onsignout = () => {}) => showView(Settings, { onsignout });

setUpViewTests();

const PREFERENCES = {
  autostart: false,
  microphone: "",
  recordingMode: "toggle",
  pasteMethod: "auto",
  restoreClipboard: false,
  sounds: true,
  history: true,
};
const MICROPHONES = [
  { name: "alsa_input.pci", description: "Built-in Audio Analog Stereo" },
  { name: "usb-mic", description: "Blue Yeti" },
];
const optionsOf = (label: string) =>
  [...(screen.getByLabelText(label) as HTMLSelectElement).options].map((o) => [o.value, o.text]);

describe("settings form", () => {
  it("loads the settings and saves the edited record whole, with apiBaseUrl untouched", async () => {
    const stored = { ...SETTINGS, apiBaseUrl: "https://api.example.test", initialPrompt: "Orlune" };
    const bridge = new FakeBridge({ get_settings: () => ({ ...stored }) });
    await show();
    expect((screen.getByLabelText("Phím tắt ghi âm") as HTMLInputElement).value).toBe("F9");
    expect(screen.getByText(APP_VERSION)).toBeTruthy();
    const options = [...(screen.getByLabelText("Ngôn ngữ") as HTMLSelectElement).options];
    expect(options.map((o) => [o.value, o.text])).toEqual([
      ["auto", "Tự động phát hiện"],
      ["vi", "Tiếng Việt"],
      ["en", "English"],
      ["ja", "日本語"],
      ["ko", "한국어"],
      ["zh", "中文"],
      ["fr", "Français"],
    ]);

    await fireEvent.input(screen.getByLabelText("Phím tắt ghi âm"), { target: { value: "Ctrl+Alt+R" } });
    await fireEvent.change(screen.getByLabelText("Ngôn ngữ"), { target: { value: "ja" } });
    await fireEvent.click(screen.getByLabelText("Tự động dán"));
    await fireEvent.input(screen.getByLabelText("Gợi ý cho AI"), { target: { value: "webhook, Stripe" } });
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_settings")[0].args).toEqual({
      settings: {
        ...stored,
        hotkey: "Ctrl+Alt+R",
        language: "ja",
        autoPaste: false,
        initialPrompt: "webhook, Stripe",
      },
    });
    expect(screen.getByText("Đã lưu")).toBeTruthy();
  });

  it("after a failed load shows the error and … and saves the built-in defaults with the edits", async () => {
    const bridge = new FakeBridge({ get_settings: () => Promise.reject("settings store unreadable") });
    await show();
    expect(alertText()).toEqual(["settings store unreadable"]);
    expect(screen.getByText("Phiên bản hiện tại: …")).toBeTruthy();
    expect(bridge.callsTo("app.version")).toHaveLength(0);

    await fireEvent.input(screen.getByLabelText("Phím tắt huỷ ghi âm"), { target: { value: "" } });
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_settings")[0].args.settings).toEqual({
      hotkey: "F9",
      cancelHotkey: "",
      language: "auto",
      autoPaste: true,
      apiBaseUrl: PAGE_API_ORIGIN,
      initialPrompt: "",
    });
    expect(alertText()).toEqual([]);
  });

  it("each save hides Đã lưu 2000 ms after itself, so the first reset wins", async () => {
    new FakeBridge();
    await show();
    await fireEvent.click(button("Lưu"));
    await flush();
    await advance(1000);
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(screen.getByText("Đã lưu")).toBeTruthy();
    await advance(1000);
    expect(screen.queryByText("Đã lưu")).toBeNull();
    await advance(999);
    expect(screen.queryByText("Đã lưu")).toBeNull();
  });

  it("a failed save says so beside the store's text and keeps the edits for another try", async () => {
    const bridge = new FakeBridge({ set_settings: () => Promise.reject("disk full") });
    await show();
    await fireEvent.input(screen.getByLabelText("Phím tắt ghi âm"), { target: { value: "F10" } });
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(alertText()).toEqual(["Không lưu được cài đặt: disk full"]);
    expect(screen.queryByText("Đã lưu")).toBeNull();
    bridge.commands.set_settings = () => null;
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_settings")[1].args.settings).toMatchObject({ hotkey: "F10" });
    expect(screen.getByText("Đã lưu")).toBeTruthy();
  });
});

describe("preferences", () => {
  it("loads the preferences and saves them whole beside the settings", async () => {
    const stored = { ...PREFERENCES, autostart: true, microphone: "usb-mic" };
    const bridge = new FakeBridge({
      get_preferences: () => ({ ...stored }),
      list_microphones: () => MICROPHONES,
    });
    await show();
    const autostart = screen.getByLabelText("Khởi động cùng hệ thống") as HTMLInputElement;
    expect(autostart.checked).toBe(true);
    expect((screen.getByLabelText("Âm thanh khi bắt đầu/dừng") as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText("Micrô") as HTMLSelectElement).value).toBe("usb-mic");
    expect(optionsOf("Chế độ ghi âm")).toEqual([
      ["toggle", "Bấm để bật/tắt"],
      ["hold", "Giữ để nói"],
    ]);
    await fireEvent.click(autostart);
    await fireEvent.click(screen.getByLabelText("Âm thanh khi bắt đầu/dừng"));
    const history = screen.getByLabelText("Lưu lịch sử gần đây") as HTMLInputElement;
    expect(history.checked).toBe(true);
    await fireEvent.click(history);
    await fireEvent.change(screen.getByLabelText("Chế độ ghi âm"), { target: { value: "hold" } });
    await fireEvent.change(screen.getByLabelText("Micrô"), { target: { value: "" } });
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_preferences")[0].args).toEqual({
      preferences: {
        ...PREFERENCES,
        microphone: "",
        recordingMode: "hold",
        sounds: false,
        history: false,
      },
    });
    expect(screen.getByText("Đã lưu")).toBeTruthy();
  });

  it("Cách dán offers its four methods; both paste choices show what is stored and save the edits", async () => {
    const bridge = new FakeBridge({
      get_preferences: () => ({ ...PREFERENCES, pasteMethod: "ctrl-shift-v", restoreClipboard: true }),
    });
    await show();
    const method = screen.getByLabelText("Cách dán") as HTMLSelectElement;
    expect([...method.options].map((o) => [o.value, o.text])).toEqual([
      ["auto", "Tự động"],
      ["ctrl-v", "Ctrl+V"],
      ["ctrl-shift-v", "Ctrl+Shift+V"],
      ["shift-insert", "Shift+Insert"],
    ]);
    expect(method.value).toBe("ctrl-shift-v");
    const restore = screen.getByLabelText("Khôi phục clipboard sau khi dán") as HTMLInputElement;
    expect(restore.checked).toBe(true);
    await fireEvent.change(method, { target: { value: "shift-insert" } });
    await fireEvent.click(restore);
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_preferences")[0].args).toEqual({
      preferences: { ...PREFERENCES, pasteMethod: "shift-insert", restoreClipboard: false },
    });
  });

  it("lists the microphones by description after the default, follows hot-plugging, and keeps an unplugged choice", async () => {
    const bridge = new FakeBridge({
      get_preferences: () => ({ ...PREFERENCES, microphone: "bluez_input.headset" }),
      list_microphones: () => MICROPHONES,
    });
    await show();
    expect(bridge.listening("microphones")).toBe(true);
    expect(optionsOf("Micrô")).toEqual([
      ["", "Mặc định của hệ thống"],
      ["alsa_input.pci", "Built-in Audio Analog Stereo"],
      ["usb-mic", "Blue Yeti"],
      ["bluez_input.headset", "bluez_input.headset (chưa kết nối)"],
    ]);
    bridge.emit("microphones", [...MICROPHONES, { name: "bluez_input.headset", description: "Tai nghe An" }]);
    await flush();
    expect(optionsOf("Micrô").slice(1)).toEqual([
      ["alsa_input.pci", "Built-in Audio Analog Stereo"],
      ["usb-mic", "Blue Yeti"],
      ["bluez_input.headset", "Tai nghe An"],
    ]);
    expect((screen.getByLabelText("Micrô") as HTMLSelectElement).value).toBe("bluez_input.headset");
  });

  it("saves a member the program did not report with its default", async () => {
    const bridge = new FakeBridge({ get_preferences: () => ({ autostart: true }) });
    await show();
    await fireEvent.click(screen.getByLabelText("Khởi động cùng hệ thống"));
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_preferences")[0].args).toEqual({ preferences: PREFERENCES });
  });

  it("without a sound server offers the default alone", async () => {
    new FakeBridge({ list_microphones: () => Promise.reject("Connection refused") });
    await show();
    expect(optionsOf("Micrô")).toEqual([["", "Mặc định của hệ thống"]]);
    expect(alertText()).toEqual([]);
  });

  it("where the desktop cannot report a release says hold mode is not available and keeps toggle", async () => {
    const bridge = new FakeBridge({
      get_preferences: () => ({ ...PREFERENCES, recordingMode: "hold" }),
      hotkey_status: () => hotkeyStatus({ route: "none", holdToTalk: false }),
    });
    await show();
    const hold = [...(screen.getByLabelText("Chế độ ghi âm") as HTMLSelectElement).options][1];
    expect(hold.disabled).toBe(true);
    expect(screen.getByText(/Chế độ giữ để nói không dùng được ở đây/)).toBeTruthy();
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(bridge.callsTo("set_preferences")[0].args.preferences).toMatchObject({ recordingMode: "toggle" });
  });

  it("a refused preference is the save's error", async () => {
    new FakeBridge({ set_preferences: () => Promise.reject("the program's own path is unknown") });
    await show();
    await fireEvent.click(screen.getByLabelText("Khởi động cùng hệ thống"));
    await fireEvent.click(button("Lưu"));
    await flush();
    expect(alertText()).toEqual(["Không lưu được cài đặt: the program's own path is unknown"]);
    expect(screen.queryByText("Đã lưu")).toBeNull();
  });
});

describe("update card", () => {
  it("a failed check shows its fixed text and never Đã cập nhật", async () => {
    new FakeBridge();
    await show();
    await fireEvent.click(button("Kiểm tra bản cập nhật"));
    await flush();
    expect(alertText()).toEqual(["Không kiểm tra được bản cập nhật."]);
    expect(screen.queryByText("Đã cập nhật")).toBeNull();
    expect(button("Kiểm tra bản cập nhật").disabled).toBe(false);
  });

  it("a check finding nothing shows Đã cập nhật for 2500 ms; the button reads Đang kiểm tra… meanwhile", async () => {
    const answer = deferred();
    new FakeBridge({}, { "updater.check": () => answer.promise });
    await show();
    await fireEvent.click(button("Kiểm tra bản cập nhật"));
    await flush();
    expect(button("Đang kiểm tra…").disabled).toBe(true);
    answer.resolve(null);
    await flush();
    expect(screen.getByText("Đã cập nhật")).toBeTruthy();
    await advance(2499);
    expect(screen.getByText("Đã cập nhật")).toBeTruthy();
    await advance(1);
    expect(screen.queryByText("Đã cập nhật")).toBeNull();
  });

  it.each([
    ["system", false],
    ["bundle", true],
    ["development", true],
  ])("a found update for a %s installation offers the install: %s", async (installation, offered) => {
    const bridge = new FakeBridge(
      {},
      {
        "updater.installation": () => installation,
        "updater.check": () => ({ version: "0.2.0", currentVersion: APP_VERSION, date: null, body: null }),
        "updater.download_and_install": () => null,
      },
    );
    await show();
    await fireEvent.click(button("Kiểm tra bản cập nhật"));
    await flush();
    expect(screen.getByText("Có bản mới: 0.2.0")).toBeTruthy();
    const message = screen.queryByText("Bản cập nhật được cài qua trình quản lý gói của hệ thống.");
    expect(message === null).toBe(offered);
    expect(screen.queryByRole("button", { name: "Tải về & cài đặt" }) !== null).toBe(offered);
    expect(bridge.callsTo("updater.download_and_install")).toHaveLength(0);
  });

  it("installs a found update with progress and restarts; a failure brings the button back", async () => {
    let attempt = 0;
    let channel = "";
    const progress = (message: object) => {
      bridge.emit(`updater://progress/${channel}`, message);
    };
    const download = deferred();
    const bridge = new FakeBridge(
      {},
      {
        "updater.check": () => ({ version: "0.2.0", currentVersion: APP_VERSION, date: null, body: null }),
        "updater.download_and_install": (args) => {
          channel = String(args.channel);
          attempt += 1;
          return attempt === 1 ? Promise.reject("signature mismatch") : download.promise;
        },
      },
    );
    await show();
    await fireEvent.click(button("Kiểm tra bản cập nhật"));
    await flush();
    expect(screen.getByText("Có bản mới: 0.2.0")).toBeTruthy();

    await fireEvent.click(button("Tải về & cài đặt"));
    await flush();
    expect(alertText()).toEqual(["signature mismatch"]);
    expect(button("Tải về & cài đặt")).toBeTruthy();

    await fireEvent.click(button("Tải về & cài đặt"));
    await flush();
    expect(alertText()).toEqual([]);
    expect(screen.getByText("Đang tải (0%) — ứng dụng sẽ khởi động lại.")).toBeTruthy();
    progress({ seq: 0, event: "Started", contentLength: 2000 });
    progress({ seq: 1, event: "Progress", chunkLength: 500 });
    await flush();
    expect(screen.getByText("Đang tải (25%) — ứng dụng sẽ khởi động lại.")).toBeTruthy();
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("25");
    progress({ seq: 2, event: "Finished" });
    download.resolve(null);
    await flush();
    expect(screen.getByText("Đang tải (100%) — ứng dụng sẽ khởi động lại.")).toBeTruthy();
    expect(bridge.callsTo("updater.download_and_install")).toHaveLength(2);
    expect(bridge.callsTo("process.restart")).toHaveLength(1);
  });
});

it("sign-out clears the token, ignoring a failure, empties the account and tells the root", async () => {
  new FakeBridge({ clear_token: () => Promise.reject("keyring locked") });
  await AccountStore.refresh();
  const signedOut = vi.fn();
  await show(signedOut);
  await fireEvent.click(button("Đăng xuất"));
  await flush();
  expect(signedOut).toHaveBeenCalledTimes(1);
  expect(AccountStore.account).toBeNull();
  expect(alertText()).toEqual([]);
});

describe("hotkey status", () => {
  const lines = () =>
    [...screen.getByRole("group", { name: "Trạng thái phím tắt" }).querySelectorAll("li")].map((li) =>
      li.textContent!.replace(/\s+/g, " ").trim(),
    );
  const PENDING = hotkeyStatus({
    answered: false,
    route: "portal",
    gnome: true,
    gnomeAsks: true,
    hotkeys: hotkeyStatus().hotkeys.map((h) => ({ ...h, state: "pending" as const })),
  });

  it("waits while GNOME asks, says it asks once, and takes the answer from the event", async () => {
    const bridge = new FakeBridge({ hotkey_status: () => PENDING });
    await show();
    expect(lines()).toEqual([
      "Ghi âm / dừng (F9): đang chờ…",
      "Huỷ ghi âm (F8): đang chờ…",
      "Hiện cửa sổ (Ctrl+Alt+S): đang chờ…",
    ]);
    expect(screen.getByText("GNOME sẽ hỏi một lần để thêm phím tắt")).toBeTruthy();
    // The page listened before it asked, and does not ask again: the answer comes to it.
    expect(bridge.listening("hotkey-status")).toBe(true);
    expect(bridge.callsTo("event.listen")[0].args).toEqual({ event: "hotkey-status" });

    bridge.emit(
      "hotkey-status",
      hotkeyStatus({
        route: "portal",
        gnome: true,
        gnomeAsks: true,
        hotkeys: [
          { name: "record", accelerator: "F9", state: "bound", error: null },
          { name: "cancel", accelerator: "F8", state: "failed", error: "the desktop refused BindShortcuts" },
          { name: "show", accelerator: "Ctrl+Alt+S", state: "bound", error: null },
        ],
      }),
    );
    await flush();
    expect(lines()).toEqual([
      "Ghi âm / dừng (F9): đã gắn",
      "Huỷ ghi âm (F8): không gắn được — the desktop refused BindShortcuts",
      "Hiện cửa sổ (Ctrl+Alt+S): đã gắn",
    ]);
    expect(bridge.callsTo("hotkey_status")).toHaveLength(1);
  });

  it("an answer that arrives while the page asks is not overwritten by the older reply", async () => {
    const reply = deferred();
    const bridge = new FakeBridge({ hotkey_status: () => reply.promise });
    await show();
    bridge.emit("hotkey-status", hotkeyStatus());
    reply.resolve(PENDING);
    await flush();
    expect(lines()[0]).toBe("Ghi âm / dừng (F9): đã gắn");
  });

  it("on X11 shows the three bound and nothing about the desktop's settings", async () => {
    new FakeBridge();
    await show();
    expect(lines()).toEqual([
      "Ghi âm / dừng (F9): đã gắn",
      "Huỷ ghi âm (F8): đã gắn",
      "Hiện cửa sổ (Ctrl+Alt+S): đã gắn",
    ]);
    expect(screen.queryByText("GNOME sẽ hỏi một lần để thêm phím tắt")).toBeNull();
    expect(screen.queryByText(/không cho ứng dụng đặt phím tắt/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Thêm phím tắt vào GNOME" })).toBeNull();
  });

  const NO_PORTAL = (gnome: boolean) =>
    hotkeyStatus({
      route: "none",
      gnome,
      gnomeCustomShortcuts: gnome,
      hotkeys: hotkeyStatus().hotkeys.map((h) => ({
        ...h,
        state: "failed" as const,
        error: "the desktop has no GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)",
      })),
      commands: [
        { name: "record", command: "/usr/bin/orlune --toggle-recording" },
        { name: "cancel", command: "/usr/bin/orlune --cancel-recording" },
        { name: "show", command: "/usr/bin/orlune --show-window" },
      ],
    });

  it("without a portal says so and gives the three commands to bind, with no GNOME buttons elsewhere", async () => {
    new FakeBridge({ hotkey_status: () => NO_PORTAL(false) });
    await show();
    expect(screen.getByText(/Màn hình nền này không cho ứng dụng đặt phím tắt toàn cục/)).toBeTruthy();
    const commands = [...document.querySelectorAll("code")].map((c) => c.textContent);
    expect(commands).toEqual([
      "/usr/bin/orlune --toggle-recording",
      "/usr/bin/orlune --cancel-recording",
      "/usr/bin/orlune --show-window",
    ]);
    expect(lines()[0]).toBe(
      "Ghi âm / dừng (F9): không gắn được — the desktop has no GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)",
    );
    expect(screen.queryByRole("button", { name: "Thêm phím tắt vào GNOME" })).toBeNull();
  });

  it("on GNOME before 48 adds and removes the custom shortcuts only when pressed, and shows failures", async () => {
    let failure: string | null = null;
    const run = () => {
      if (failure) throw failure;
      return null;
    };
    const bridge = new FakeBridge({
      hotkey_status: () => NO_PORTAL(true),
      add_desktop_shortcuts: run,
      remove_desktop_shortcuts: run,
    });
    await show();
    expect(bridge.callsTo("add_desktop_shortcuts")).toHaveLength(0);
    expect(bridge.callsTo("remove_desktop_shortcuts")).toHaveLength(0);

    await fireEvent.click(button("Thêm phím tắt vào GNOME"));
    await flush();
    expect(bridge.callsTo("add_desktop_shortcuts")).toHaveLength(1);
    expect(screen.getByText("Đã thêm vào phím tắt của GNOME")).toBeTruthy();

    await fireEvent.click(button("Gỡ phím tắt khỏi GNOME"));
    await flush();
    expect(bridge.callsTo("remove_desktop_shortcuts")).toHaveLength(1);
    expect(screen.getByText("Đã gỡ khỏi phím tắt của GNOME")).toBeTruthy();
    expect(screen.queryByText("Đã thêm vào phím tắt của GNOME")).toBeNull();

    failure =
      "GNOME's custom shortcut settings are not installed (org.gnome.settings-daemon.plugins.media-keys)";
    await fireEvent.click(button("Thêm phím tắt vào GNOME"));
    await flush();
    expect(alertText()).toEqual([failure]);
    expect(screen.queryByText("Đã gỡ khỏi phím tắt của GNOME")).toBeNull();
  });
});
