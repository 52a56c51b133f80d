import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import App from "./App.svelte";
import { AccountStore } from "./lib/account.svelte";
import { FakeBridge, deferred } from "./test/fake-bridge";
import { advance, flush, useFakeClock } from "./test/clock";

const signInButton = () => screen.queryByRole("button", { name: /Đăng nhập với Google|Đang chờ đăng nhập…/ });
const tab = (label: string) => screen.getByRole("button", { name: label });

// The bridge must be installed before the root mounts.
async function start(bridge: FakeBridge) {
  void bridge;
  const view = render(App);
  await flush();
  return view;
}

const BANNER = "Có bản mới 0.2.0 — cập nhật trong Cài đặt.";
const banner = () => screen.queryByText((_, el) => el?.tagName === "SPAN" && el.textContent === BANNER);

beforeEach(() => {
  AccountStore.clear();
  history.replaceState(null, "", "/");
});
afterEach(() => cleanup());

describe("start-up", () => {
  it("with a stored token shows the dictation panel, fetches the account, then subscribes and checks", async () => {
    const bridge = new FakeBridge({ get_token: () => "tok" });
    await start(bridge);

    expect(signInButton()).toBeNull();
    expect(screen.getByRole("button", { name: "Bắt đầu ghi âm" })).toBeTruthy();
    expect(tab("Ghi âm").getAttribute("aria-current")).toBe("page");
    expect(AccountStore.account?.walletBalanceVnd).toBe(20000);
    const order = bridge.calls.map((c) =>
      c.name === "event.listen" ? `listen:${String(c.args.event)}` : c.name,
    );
    // the account refresh of sign-in comes before the root's subscriptions and the check
    const first = (name: string) => order.indexOf(name);
    expect(first("get_token")).toBe(0);
    expect(first("api_get")).toBeLessThan(first("listen:auth"));
    expect(first("listen:auth")).toBeLessThan(first("listen:auth-error"));
    expect(first("listen:auth-error")).toBeLessThan(first("listen:auth-ended"));
    expect(first("listen:auth-ended")).toBeLessThan(first("updater.check"));
  });

  it.each([
    ["no token", () => null],
    ["an empty token", () => ""],
    ["a failing token read", () => Promise.reject("keyring locked")],
  ])("with %s shows the sign-in view and still listens for sign-in", async (_, getToken) => {
    const bridge = new FakeBridge({ get_token: getToken });
    await start(bridge);
    expect(signInButton()).toBeTruthy();
    expect(bridge.callsTo("api_get")).toHaveLength(0);
    expect(bridge.listening("auth")).toBe(true);
    expect(bridge.listening("auth-error")).toBe(true);
    expect(bridge.listening("auth-ended")).toBe(true);
  });

  it("waits for the token read before subscribing", async () => {
    const token = deferred();
    const bridge = new FakeBridge({ get_token: () => token.promise });
    await start(bridge);
    expect(bridge.callsTo("event.listen")).toHaveLength(0);
    token.resolve(null);
    await flush();
    expect(bridge.listening("auth")).toBe(true);
  });

  it("releases its subscriptions when unmounted", async () => {
    const bridge = new FakeBridge();
    const view = await start(bridge);
    view.unmount();
    await flush();
    for (const event of ["auth", "auth-error", "auth-ended", "auth-confirm"])
      expect(bridge.listening(event)).toBe(false);
  });
});

describe("sign-in events", () => {
  it('"auth" stores the token again, signs in and fetches the account; again while signed in', async () => {
    const bridge = new FakeBridge();
    await start(bridge);
    bridge.emit("auth", "fresh-token");
    await flush();
    expect(bridge.callsTo("set_token").map((c) => c.args)).toEqual([{ token: "fresh-token" }]);
    expect(signInButton()).toBeNull();
    const refreshes = bridge.callsTo("api_get").length;
    expect(refreshes).toBeGreaterThan(0);

    bridge.emit("auth", "second");
    await flush();
    expect(bridge.callsTo("set_token").at(-1)?.args).toEqual({ token: "second" });
    expect(bridge.callsTo("api_get").length).toBeGreaterThan(refreshes);
  });

  it('a failed set_token inside "auth" leaves the page signed out and silent', async () => {
    const bridge = new FakeBridge({
      set_token: () => {
        throw "no Secret Service";
      },
    });
    await start(bridge);
    bridge.emit("auth", "tok");
    await flush();
    expect(signInButton()).toBeTruthy();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(bridge.callsTo("api_get")).toHaveLength(0);
  });

  it.each([
    ["access_denied", "Bạn đã từ chối cấp quyền."],
    ["auth_failed", "Đăng nhập thất bại. Thử lại."],
    ["timeout", "Đăng nhập thất bại (timeout)."],
  ])('"auth-error" %s shows %s, and the "auth-ended" after it ends the wait', async (code, message) => {
    const bridge = new FakeBridge();
    await start(bridge);
    await fireEvent.click(signInButton()!);
    await flush();
    expect(signInButton()!.textContent).toContain("Đang chờ đăng nhập…");
    expect((signInButton() as HTMLButtonElement).disabled).toBe(true);

    bridge.emit("auth-error", code);
    bridge.emit("auth-ended", null);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(message);
    expect((signInButton() as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(/Hoàn tất đăng nhập/)).toBeNull();
  });

  it('"auth-ended" alone ends the wait: the window passed, or a link the user was asked about was answered', async () => {
    const bridge = new FakeBridge();
    await start(bridge);
    await fireEvent.click(signInButton()!);
    await flush();
    expect((signInButton() as HTMLButtonElement).disabled).toBe(true);

    bridge.emit("auth-ended", null);
    await flush();
    expect(signInButton()!.textContent).toContain("Đăng nhập với Google");
    expect((signInButton() as HTMLButtonElement).disabled).toBe(false);
    expect(screen.queryByText(/Hoàn tất đăng nhập/)).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the same error twice ends the second wait too; the message stays until an auth clears it", async () => {
    const bridge = new FakeBridge();
    await start(bridge);
    for (let attempt = 0; attempt < 2; attempt++) {
      await fireEvent.click(signInButton()!);
      await flush();
      expect((signInButton() as HTMLButtonElement).disabled).toBe(true);
      // the earlier message is still shown during the new attempt
      if (attempt === 1) expect(screen.getByRole("alert").textContent).toBe("Đăng nhập thất bại. Thử lại.");
      bridge.emit("auth-error", "auth_failed");
      bridge.emit("auth-ended", null);
      await flush();
      expect((signInButton() as HTMLButtonElement).disabled).toBe(false);
    }
    expect(bridge.callsTo("open_login")).toHaveLength(2);
  });

  it("a failed open_login shows its text in place of the root's message and re-enables the button", async () => {
    const bridge = new FakeBridge({ open_login: () => Promise.reject("no browser found") });
    await start(bridge);
    bridge.emit("auth-error", "access_denied");
    await flush();
    await fireEvent.click(signInButton()!);
    await flush();
    expect(screen.getAllByRole("alert").map((e) => e.textContent)).toEqual(["no browser found"]);
    expect((signInButton() as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("a sign-in link the user did not start", () => {
  const prompt = () => screen.queryByRole("alertdialog");
  const answer = (name: string) => fireEvent.click(screen.getByRole("button", { name }));

  it('"auth-confirm" asks; Đăng nhập accepts and the "auth" that follows signs in', async () => {
    const bridge = new FakeBridge();
    bridge.commands.confirm_sign_in = ({ accept }) => {
      if (accept) queueMicrotask(() => bridge.emit("auth", "linked"));
      return null;
    };
    await start(bridge);
    expect(prompt()).toBeNull();
    bridge.emit("auth-confirm", null);
    await flush();
    expect(prompt()?.textContent).toContain("Đăng nhập bằng liên kết này?");
    expect(bridge.callsTo("set_token")).toHaveLength(0);

    // The answer is the user's: the page stays while the prompt waits in a hidden window.
    expect(bridge.holds).toBe(1);

    await answer("Đăng nhập");
    await flush();
    expect(bridge.holds).toBe(0);
    expect(bridge.callsTo("confirm_sign_in").map((c) => c.args)).toEqual([{ accept: true }]);
    expect(prompt()).toBeNull();
    expect(bridge.callsTo("set_token").map((c) => c.args)).toEqual([{ token: "linked" }]);
    expect(signInButton()).toBeNull();
  });

  it("Bỏ qua declines and the page stays as it was", async () => {
    const bridge = new FakeBridge();
    await start(bridge);
    bridge.emit("auth-confirm", null);
    await flush();
    await answer("Bỏ qua");
    await flush();
    expect(bridge.callsTo("confirm_sign_in").map((c) => c.args)).toEqual([{ accept: false }]);
    expect(prompt()).toBeNull();
    expect(signInButton()).toBeTruthy();
    expect(bridge.callsTo("set_token")).toHaveLength(0);
  });

  it("the prompt opens on the safe choice: Bỏ qua has the focus, and Escape answers Bỏ qua", async () => {
    const bridge = new FakeBridge();
    await start(bridge);
    bridge.emit("auth-confirm", null);
    await flush();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Bỏ qua" }));

    // Escape declines wherever the focus went.
    (document.activeElement as HTMLElement).blur();
    await fireEvent.keyDown(document.body, { key: "Escape" });
    await flush();
    expect(bridge.callsTo("confirm_sign_in").map((c) => c.args)).toEqual([{ accept: false }]);
    expect(prompt()).toBeNull();
    expect(bridge.callsTo("set_token")).toHaveLength(0);
  });

  it("a link held before the page listened is asked about at start, after subscribing", async () => {
    const bridge = new FakeBridge({ pending_sign_in: () => true });
    await start(bridge);
    expect(prompt()).toBeTruthy();
    const order = bridge.calls.map((c) =>
      c.name === "event.listen" ? `listen:${String(c.args.event)}` : c.name,
    );
    expect(order.indexOf("listen:auth-confirm")).toBeLessThan(order.indexOf("pending_sign_in"));
  });

  it("a failed confirmation closes the prompt and shows its text", async () => {
    const bridge = new FakeBridge({
      pending_sign_in: () => true,
      confirm_sign_in: () => Promise.reject("no Secret Service"),
    });
    await start(bridge);
    await answer("Đăng nhập");
    await flush();
    expect(prompt()).toBeNull();
    expect(screen.getByRole("alert").textContent).toBe("no Secret Service");
    expect(signInButton()).toBeTruthy();
  });
});

describe("signed-in layout", () => {
  it("announces an update and Mở opens the settings with the banner still shown", async () => {
    await start(
      new FakeBridge({ get_token: () => "tok" }, { "updater.check": () => ({ version: "0.2.0" }) }),
    );
    expect(banner()?.querySelector("b")?.textContent).toBe("0.2.0");
    await fireEvent.click(screen.getByRole("button", { name: "Mở" }));
    await flush();
    expect(screen.getByRole("heading", { name: "Cài đặt" })).toBeTruthy();
    expect(banner()).toBeTruthy();
  });

  it("shows nothing when the start-up check fails", async () => {
    await start(new FakeBridge({ get_token: () => "tok" }));
    expect(banner()).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("switching tabs creates a fresh dictation panel that starts at ready", async () => {
    const bridge = new FakeBridge({ get_token: () => "tok" });
    await start(bridge);
    bridge.emit("status", { state: "listening", message: "Listening…" });
    await flush();
    expect(screen.getByText("Đang nghe")).toBeTruthy();

    await fireEvent.click(tab("Sử dụng"));
    await flush();
    expect(bridge.listening("status")).toBe(false);
    expect(screen.getByRole("heading", { name: "Sử dụng" })).toBeTruthy();

    await fireEvent.click(tab("Ghi âm"));
    await flush();
    expect(screen.getByText("Sẵn sàng")).toBeTruthy();
    expect(screen.getByText("Sẵn sàng — nhấn phím tắt hoặc nút bên dưới.")).toBeTruthy();
  });

  it("sign-out returns to the sign-in view; signing in again shows the last tab", async () => {
    const bridge = new FakeBridge({ get_token: () => "tok" });
    await start(bridge);
    await fireEvent.click(tab("Cài đặt"));
    await flush();
    await fireEvent.click(screen.getByRole("button", { name: "Đăng xuất" }));
    await flush();
    expect(bridge.callsTo("clear_token")).toHaveLength(1);
    expect(signInButton()).toBeTruthy();
    expect(AccountStore.account).toBeNull();

    bridge.emit("auth", "again");
    await flush();
    expect(screen.getByRole("heading", { name: "Cài đặt" })).toBeTruthy();
  });

  it("stays signed in when the account cannot be fetched", async () => {
    const bridge = new FakeBridge({ get_token: () => "tok", api_get: () => Promise.reject("HTTP 401") });
    await start(bridge);
    expect(signInButton()).toBeNull();
    expect(AccountStore.error).toBe("HTTP 401");
  });
});

// The shell releases the page of a window hidden in the tray and makes it again when shown: the
// new page must look as the user left it.
describe("a page made again", () => {
  it.each([
    ["listening", "Recording… press the hotkey to stop", "Đang nghe"],
    ["transcribing", "Transcribing…", "Đang chuyển văn bản"],
    ["idle", "Pasted: xin chào", "Sẵn sàng"],
  ])("shows the shell's current status %s in its first panel", async (state, message, label) => {
    const bridge = new FakeBridge({ get_token: () => "tok", get_status: () => ({ state, message }) });
    await start(bridge);
    expect(screen.getByText(label)).toBeTruthy();
    expect(screen.getByText(message)).toBeTruthy();
    expect(bridge.callsTo("get_status")).toHaveLength(1);

    // A panel made by switching tabs starts at ready, as it always did.
    await fireEvent.click(tab("Sử dụng"));
    await flush();
    await fireEvent.click(tab("Ghi âm"));
    await flush();
    expect(screen.getByText("Sẵn sàng — nhấn phím tắt hoặc nút bên dưới.")).toBeTruthy();
  });

  it("a status read while signed out is dropped: signing in later shows ready", async () => {
    const bridge = new FakeBridge({ get_status: () => ({ state: "listening", message: "Recording" }) });
    await start(bridge);
    bridge.emit("auth", "tok");
    await flush();
    expect(screen.getByText("Sẵn sàng")).toBeTruthy();
  });

  it("keeps the chosen view in the address and opens at the view the address names", async () => {
    const bridge = new FakeBridge({ get_token: () => "tok" });
    const first = await start(bridge);
    await fireEvent.click(tab("Cài đặt"));
    await flush();
    expect(window.location.hash).toBe("#settings");
    first.unmount();

    await start(new FakeBridge({ get_token: () => "tok" }));
    expect(screen.getByRole("heading", { name: "Cài đặt" })).toBeTruthy();
    expect(tab("Cài đặt").getAttribute("aria-current")).toBe("page");

    cleanup();
    history.replaceState(null, "", "#elsewhere");
    await start(new FakeBridge({ get_token: () => "tok" }));
    expect(tab("Ghi âm").getAttribute("aria-current")).toBe("page");
  });
});

describe("leaving the usage tab", () => {
  afterEach(() => vi.useRealTimers());

  const signOut = async () => {
    await fireEvent.click(tab("Cài đặt"));
    await flush();
    await fireEvent.click(screen.getByRole("button", { name: "Đăng xuất" }));
  };

  // The payment answer is held back until the tab is gone: its arrival must start no polling.
  it.each([
    ["for another tab", () => fireEvent.click(tab("Ghi âm"))],
    ["by signing out", signOut],
  ])("%s while a payment is being created leaves nothing polling", async (_, leave) => {
    useFakeClock();
    const created = deferred();
    const bridge = new FakeBridge({ get_token: () => "tok", api_post: () => created.promise });
    await start(bridge);
    await fireEvent.click(tab("Sử dụng"));
    await flush();
    await fireEvent.click(screen.getByRole("button", { name: "Tạo mã nạp 20.000 ₫" }));
    await flush();
    await leave();
    await flush();
    created.resolve({ paymentId: "p-7", status: "pending", amountVnd: 20000, code: "ORL7", qrUrl: "" });
    await flush();
    await advance(60_000);
    expect(bridge.callsTo("api_get").filter((c) => c.args.path === "/v1/billing/payment/p-7")).toEqual([]);
    expect(vi.getTimerCount()).toBe(0);
  });
});
