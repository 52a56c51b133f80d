// Puts the page's fake shell (src/test/fake-bridge.ts) in front of the built page and drives the
// page to one scene for capture.sh. Loaded as a classic script before the page's module, so the
// bridge is there before the page's first call, as the shell's is. The query string names the
// scene: ?scene=signin|recorder|listening|usage|payment|settings, with &update=1 to announce
// an update, &sub=1 for an active subscription, &waiting=1 for a sign-in in progress.
import { ACCOUNT, APP_VERSION, FakeBridge, SETTINGS } from "../src/test/fake-bridge";

const params = new URLSearchParams(location.search);
const scene = params.get("scene") ?? "signin";
const subscribed = params.get("sub") === "1";

const account = {
  ...ACCOUNT,
  freeRemainingSeconds: scene === "usage" ? 372 : 300,
  walletBalanceVnd: 48500,
  subscription: { active: subscribed, renewsAt: subscribed ? "2025-02-05T12:00:00Z" : null },
};
const transcript =
  "Chào buổi sáng, hôm nay chúng ta bàn về kế hoạch ra mắt Orlune.\nCần chốt giá trước thứ Sáu.";

// A QR-like pattern: the service's real one is an image it hosts.
const qr =
  "data:image/svg+xml," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">' +
      Array.from({ length: 441 }, (_, i) =>
        (i * 7919) % 13 < 6 ? `<rect x="${i % 21}" y="${Math.floor(i / 21)}" width="1" height="1"/>` : "",
      ).join("") +
      "</svg>",
  );

const bridge: FakeBridge = new FakeBridge(
  {
    get_token: () => (scene === "signin" ? null : "token"),
    get_settings: () => ({ ...SETTINGS, language: "vi", initialPrompt: "Orlune, webhook, Stripe" }),
    start_recording: () => {
      setTimeout(() => bridge.emit("status", { state: "listening", message: "Listening…" }), 10);
      return null;
    },
    stop_and_transcribe: () => {
      bridge.emit("status", { state: "transcribing", message: "Transcribing…" });
      setTimeout(
        () => bridge.emit("status", { state: "idle", message: `Pasted: ${transcript.slice(0, 40)}` }),
        10,
      );
      return { text: transcript, seconds: 6, chargedVnd: 0, account };
    },
    api_get: ({ path }) => (path === "/v1/account" ? account : { status: "pending" }),
    api_post: ({ body }) => ({
      paymentId: "p1",
      status: "pending",
      amountVnd: (body as { amountVnd?: number }).amountVnd ?? 49999,
      code: "ORL8K2Q",
      qrUrl: qr,
    }),
  },
  params.get("update") === "1"
    ? { "updater.check": () => ({ version: "0.2.0", currentVersion: APP_VERSION, date: null, body: null }) }
    : {},
);

// Clicks through to the scene once the page has drawn each step's button.
const steps: string[] =
  {
    recorder: ["Bắt đầu ghi âm", "Dừng ghi âm"],
    listening: ["Bắt đầu ghi âm"],
    usage: ["Sử dụng"],
    payment: ["Sử dụng", "50.000 ₫", "Tạo mã nạp 50.000 ₫"],
    settings: ["Cài đặt"],
    signin: params.get("waiting") === "1" ? ["Đăng nhập với Google"] : [],
  }[scene] ?? [];

function click(name: string): boolean {
  const target = [...document.querySelectorAll("button")].find(
    (b) => b.getAttribute("aria-label") === name || b.textContent?.trim() === name,
  );
  target?.click();
  return target !== undefined;
}

let step = 0;
function next(): void {
  if (step >= steps.length) return;
  if (click(steps[step])) step++;
  setTimeout(next, 50);
}
setTimeout(next, 100);
