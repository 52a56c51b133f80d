import { describe, expect, it } from "vitest";
import { fireEvent, screen } from "@testing-library/svelte";
import Usage from "./Usage.svelte";
import { ACCOUNT, FakeBridge } from "../test/fake-bridge";
import { advance, flush } from "../test/clock";
import { setUpViewTests, showView } from "../test/view";
import type { Account } from "../lib/types";

const PAYMENT = {
  paymentId: "p-42",
  status: "pending",
  amountVnd: 100000,
  code: "ORL42",
  qrUrl: "https://img.example/qr/p-42.png",
};

// A service whose payment status answers come from `statuses`, one per poll.
function service(statuses: Array<string | Error>, account: Account = ACCOUNT) {
  const answers = [...statuses];
  return new FakeBridge({
    api_get: ({ path }) => {
      if (path === "/v1/account") return structuredClone(account);
      if (path === "/v1/billing/payment/p-42") {
        const next = answers.shift() ?? "pending";
        return next instanceof Error ? Promise.reject(next.message) : { status: next };
      }
      throw `unexpected ${String(path)}`;
    },
    api_post: ({ body }) => ({ ...PAYMENT, amountVnd: (body as { amountVnd?: number }).amountVnd ?? 49999 }),
  });
}

const polls = (bridge: FakeBridge) =>
  bridge.callsTo("api_get").filter((c) => c.args.path !== "/v1/account").length;
const accountFetches = (bridge: FakeBridge) =>
  bridge.callsTo("api_get").filter((c) => c.args.path === "/v1/account").length;

const show = () => showView(Usage);

async function topUp100k() {
  await fireEvent.click(screen.getByRole("button", { name: "100.000 ₫" }));
  expect(screen.getByRole("button", { name: "Tạo mã nạp 100.000 ₫" })).toBeTruthy();
  await fireEvent.click(screen.getByRole("button", { name: "Tạo mã nạp 100.000 ₫" }));
  await flush();
}

setUpViewTests();

describe("payment flow", () => {
  it("sends the chosen amount, shows the QR card and polls every 3000 ms until paid, then refreshes", async () => {
    const bridge = service(["pending", "pending", "paid"]);
    await show();
    await topUp100k();
    expect(bridge.callsTo("api_post")[0].args).toEqual({
      path: "/v1/billing/topup",
      body: { kind: "topup", amountVnd: 100000 },
    });
    const qr = screen.getByAltText("VietQR") as HTMLImageElement;
    expect(qr.src).toBe(PAYMENT.qrUrl);
    expect(screen.getByText("ORL42")).toBeTruthy();
    expect(screen.getByText(/Đang chờ chuyển khoản/)).toBeTruthy();
    expect(screen.queryByText("Ví VND")).toBeNull();

    // Only the page follows the payment: it keeps itself while its window is hidden.
    expect(bridge.holds).toBe(1);
    await advance(2999);
    expect(polls(bridge)).toBe(0);
    await advance(1);
    expect(polls(bridge)).toBe(1);
    const fetchesBefore = accountFetches(bridge);
    await advance(6000);
    expect(polls(bridge)).toBe(3);
    expect(screen.getByText("Đã thanh toán")).toBeTruthy();
    expect(accountFetches(bridge)).toBe(fetchesBefore + 1);

    await advance(30_000);
    expect(polls(bridge)).toBe(3);
    expect(bridge.holds).toBe(0);

    await fireEvent.click(screen.getByRole("button", { name: "Xong" }));
    await flush();
    expect(screen.getByText("Ví VND")).toBeTruthy();
  });

  it("stops on expired without refreshing", async () => {
    const bridge = service(["expired"]);
    await show();
    await topUp100k();
    const fetches = accountFetches(bridge);
    await advance(3000);
    expect(screen.getByText("Hết hạn")).toBeTruthy();
    await advance(9000);
    expect(polls(bridge)).toBe(1);
    expect(accountFetches(bridge)).toBe(fetches);
    expect(bridge.holds).toBe(0);
  });

  it("goes on polling after a failed poll, showing its text and keeping the QR card", async () => {
    const bridge = service([new Error("HTTP 502"), "pending", "paid"]);
    await show();
    await topUp100k();
    await advance(3000);
    expect(screen.getByRole("alert").textContent).toBe("HTTP 502");
    expect(screen.getByAltText("VietQR")).toBeTruthy();
    await advance(6000);
    expect(polls(bridge)).toBe(3);
    expect(screen.getByText("Đã thanh toán")).toBeTruthy();
  });

  it("polls an answer that is already paid at creation until a poll reads paid", async () => {
    const bridge = service(["paid"]);
    bridge.commands.api_post = () => ({ ...PAYMENT, status: "paid" });
    await show();
    await topUp100k();
    expect(screen.getByText("Đã thanh toán")).toBeTruthy();
    await advance(3000);
    expect(polls(bridge)).toBe(1);
    await advance(9000);
    expect(polls(bridge)).toBe(1);
  });

  it("stops polling when the view is left", async () => {
    const bridge = service([]);
    const view = await show();
    await topUp100k();
    await advance(3000);
    view.unmount();
    await advance(30_000);
    expect(polls(bridge)).toBe(1);
    expect(bridge.holds).toBe(0);
  });

  it("creates a subscription payment with only its kind; a failed creation shows its text", async () => {
    const bridge = service([]);
    await show();
    bridge.commands.api_post = () => Promise.reject("HTTP 400: bad amount");
    await fireEvent.click(screen.getByRole("button", { name: "Đăng ký" }));
    await flush();
    expect(bridge.callsTo("api_post")[0].args).toEqual({
      path: "/v1/billing/topup",
      body: { kind: "subscription" },
    });
    expect(screen.getByRole("alert").textContent).toBe("HTTP 400: bad amount");
    expect((screen.getByRole("button", { name: "Đăng ký" }) as HTMLButtonElement).disabled).toBe(false);
    await advance(9000);
    expect(polls(bridge)).toBe(0);
  });
});

describe("account cards", () => {
  const bar = () => (screen.getByRole("progressbar").firstElementChild as HTMLElement).style.width;

  it.each([
    [900, "100%", "100%", "15 phút 0 giây"],
    [-10, "0%", "0%", "0 giây"],
    [300, "50%", "50%", "5 phút 0 giây"],
    [100, "17%", "16.66", "1 phút 40 giây"],
  ])("free seconds %d show the badge %s, a %s bar and %s", async (free, badge, width, duration) => {
    new FakeBridge({ api_get: () => ({ ...ACCOUNT, freeRemainingSeconds: free }) });
    await show();
    expect(screen.getByText(badge)).toBeTruthy();
    expect(bar().startsWith(width)).toBe(true);
    expect(screen.getByText(duration)).toBeTruthy();
    expect(screen.getByText("Tổng 10 phút / tháng, đặt lại đầu mỗi tháng.")).toBeTruthy();
  });

  it("shows the wallet, the price per hour and the subscription offer", async () => {
    new FakeBridge();
    await show();
    expect(screen.getByText("20.000 ₫", { selector: ".balance" })).toBeTruthy();
    expect(screen.getByText("Cước phí: 2.999 ₫/giờ.")).toBeTruthy();
    expect(screen.getByText("Chưa kích hoạt")).toBeTruthy();
    expect(screen.getByText("Chuyển văn bản không giới hạn trong 30 ngày.")).toBeTruthy();
    expect(screen.getByText(/49\.999 ₫/).textContent).toBe("49.999 ₫/tháng");
  });

  it.each([
    ["with a renewal date", "2025-01-05T12:00:00Z", true],
    ["without a renewal date", null, false],
  ])("an active subscription %s", async (_, renewsAt, showsDate) => {
    new FakeBridge({ api_get: () => ({ ...ACCOUNT, subscription: { active: true, renewsAt } }) });
    await show();
    expect(screen.getByText("Đang hoạt động")).toBeTruthy();
    expect(screen.queryByText("Gia hạn vào 5/1/2025.") !== null).toBe(showsDate);
    expect(screen.queryByRole("button", { name: "Đăng ký" }) !== null).toBe(!showsDate);
  });

  it("shows a refresh error above the last account held and loads on Làm mới", async () => {
    const bridge = new FakeBridge();
    await show();
    bridge.commands.api_get = () => Promise.reject("HTTP 503");
    await fireEvent.click(screen.getByRole("button", { name: "Làm mới" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("HTTP 503");
    expect(screen.getByText("Ví VND")).toBeTruthy();
  });

  it("shows Đang tải… until the first account arrives, and does not refetch a held account", async () => {
    let answer: (value: unknown) => void = () => {};
    const bridge = new FakeBridge({ api_get: () => new Promise((resolve) => (answer = resolve)) });
    const view = await show();
    expect(screen.getByText("Đang tải…")).toBeTruthy();
    answer(structuredClone(ACCOUNT));
    await flush();
    expect(screen.queryByText("Đang tải…")).toBeNull();
    view.unmount();
    await show();
    expect(bridge.callsTo("api_get")).toHaveLength(1);
  });
});
