// Stand-in page until the real one is built: shows that the shell answers.
const line = (text) => {
  const p = document.createElement("p");
  p.textContent = text;
  document.querySelector("main").append(p);
};
const bridge = window.__ORLUNE__;
if (!bridge) {
  line("Bridge unavailable");
} else {
  bridge.plugin("app.version").then((v) => line("Version " + v), (e) => line(String(e)));
  bridge.invoke("is_recording").then((r) => line(r ? "Recording" : "Idle"), (e) => line(String(e)));
}
