// A stand-in for the program's shell, for looking at the built page in a plain browser.
// The scenario comes from the query string: ?scene=signin|recorder|listening|usage|payment|settings
// and &update=1 to announce an update.
(() => {
  const params = new URLSearchParams(location.search);
  const scene = params.get("scene") || "signin";
  const listeners = new Map();
  let nextListener = 1;

  const account = {
    userId: "u1",
    email: "an@example.com",
    name: "An",
    avatarUrl: null,
    freeRemainingSeconds: scene === "usage" ? 372 : 300,
    walletBalanceVnd: 48500,
    subscription: {
      active: params.get("sub") === "1",
      renewsAt: params.get("sub") === "1" ? "2025-02-05T12:00:00Z" : null,
    },
  };
  const qr =
    "data:image/svg+xml," +
    encodeURIComponent(
      '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 21 21" shape-rendering="crispEdges">' +
        Array.from({ length: 441 }, (_, i) =>
          (i * 7919) % 13 < 6 ? `<rect x="${i % 21}" y="${Math.floor(i / 21)}" width="1" height="1"/>` : "",
        ).join("") +
        "</svg>",
    );

  const emit = (name, payload) => {
    if ([...listeners.values()].includes(name)) window.__ORLUNE__.__event(name, payload);
  };

  const commands = {
    get_token: () => (scene === "signin" ? null : "token"),
    set_token: () => null,
    clear_token: () => null,
    open_login: () => null,
    get_settings: () => ({
      hotkey: "F9",
      cancelHotkey: "F8",
      language: "vi",
      autoPaste: true,
      apiBaseUrl: "https://api.orlune.app",
      initialPrompt: "Orlune, webhook, Stripe",
    }),
    set_settings: () => null,
    start_recording: () => {
      setTimeout(() => emit("status", { state: "listening", message: "Listening…" }), 10);
      return null;
    },
    stop_and_transcribe: () => {
      emit("status", { state: "transcribing", message: "Transcribing…" });
      const text =
        "Chào buổi sáng, hôm nay chúng ta bàn về kế hoạch ra mắt Orlune.\nCần chốt giá trước thứ Sáu.";
      setTimeout(() => emit("status", { state: "idle", message: "Pasted: " + text.slice(0, 40) }), 10);
      return { text, seconds: 6, chargedVnd: 0, account };
    },
    cancel_recording: () => null,
    api_get: ({ path }) => (path === "/v1/account" ? account : { status: "pending" }),
    api_post: ({ body }) => ({
      paymentId: "p1",
      status: "pending",
      amountVnd: body.amountVnd || 49999,
      code: "ORL8K2Q",
      qrUrl: qr,
    }),
  };
  const plugins = {
    "app.version": () => "0.1.11",
    "event.listen": ({ event }) => {
      const id = nextListener++;
      listeners.set(id, event);
      return id;
    },
    "event.unlisten": ({ id }) => listeners.delete(id) && null,
    "updater.check": () => {
      if (params.get("update") === "1")
        return { version: "0.2.0", currentVersion: "0.1.11", date: null, body: null };
      throw "updater unavailable";
    },
  };
  const call = (table) => (name, args) =>
    new Promise((resolve, reject) => {
      setTimeout(() => {
        try {
          resolve(table[name](args || {}));
        } catch (error) {
          reject(String(error));
        }
      }, 5);
    });
  window.__ORLUNE__ = { invoke: call(commands), plugin: call(plugins), __event() {} };

  // Drive the page to the scene once it has drawn.
  const click = (name) => {
    const target = [...document.querySelectorAll("button")].find(
      (b) => b.getAttribute("aria-label") === name || b.textContent.trim() === name,
    );
    if (target) target.click();
    return !!target;
  };
  const steps = {
    recorder: ["Bắt đầu ghi âm", "Dừng ghi âm"],
    listening: ["Bắt đầu ghi âm"],
    usage: ["Sử dụng"],
    payment: ["Sử dụng", "Tạo mã nạp 50.000 ₫"],
    settings: ["Cài đặt"],
    signin: params.get("waiting") === "1" ? ["Đăng nhập với Google"] : [],
  }[scene];
  let i = 0;
  const next = () => {
    if (i >= steps.length) return;
    if (steps[i] === "Tạo mã nạp 50.000 ₫") click("50.000 ₫");
    if (click(steps[i])) i++;
    setTimeout(next, 50);
  };
  setTimeout(next, 100);
})();
