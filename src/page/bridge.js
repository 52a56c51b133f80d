// window.__ORLUNE__: the page's only way to the native side (docs/bridge.md). Injected by the
// shell into the main frame before any page script runs. `key` is this launch's secret: the
// message handler is reachable from every frame, and only posts that start with the key are
// the page's own.
((key) => {
  if (window.__ORLUNE__) return;
  const pending = new Map();
  let nextId = 1;
  let holds = 0;

  const post = (kind, name, args) =>
    new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        const message = { id, kind, name: String(name), args: args === undefined ? {} : args };
        window.webkit.messageHandlers.orlune.postMessage(key + JSON.stringify(message));
      } catch (error) {
        pending.delete(id);
        reject(String(error));
      }
    });

  const bridge = {
    invoke: (command, args) => post("invoke", command, args),
    plugin: (operation, args) => post("plugin", operation, args),
    // Called by the shell with the outcome of a call; unknown ids belong to an earlier page.
    __reply(id, ok, value) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(value);
    },
    // Called by the shell for each event the page listens to; the page replaces it.
    __event(name, payload) {},
    // Keeps the page while its window is hidden, until the returned function is called.
    hold() {
      holds += 1;
      let held = true;
      return () => {
        if (held) holds -= 1;
        held = false;
      };
    },
    // Asked by the shell before it releases the page of a hidden window: replies still owed
    // (an update download, a transcription) and the page's holds keep it.
    __busy: () => pending.size > 0 || holds > 0,
  };
  Object.defineProperty(window, "__ORLUNE__", { value: bridge, enumerable: false });
})("@BRIDGE_KEY@");
