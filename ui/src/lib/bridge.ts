// Client of the native side: everything the page asks of the program goes through the
// object the shell injects as window.__ORLUNE__ before any page script runs.

export interface OrluneBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  plugin(operation: string, args?: Record<string, unknown>): Promise<unknown>;
  __event?: (name: string, payload: unknown) => void;
  /** Keeps the page while its window is hidden, until the returned function is called. */
  hold?: () => () => void;
}

declare global {
  interface Window {
    __ORLUNE__?: OrluneBridge;
  }
}

export type Unsubscribe = () => void;
type Handler = (payload: unknown) => void;

const UNAVAILABLE = "Orlune bridge unavailable";

function bridge(): OrluneBridge {
  const b = window.__ORLUNE__;
  if (!b) throw UNAVAILABLE;
  return b;
}

/** The text the page shows for a failure: command errors already are plain text. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

export async function plugin<T = unknown>(operation: string, args: Record<string, unknown> = {}): Promise<T> {
  return (await bridge().plugin(operation, args)) as T;
}

/**
 * Keeps the page from being released while its window is hidden (the shell releases an idle
 * page after a while in the tray): for work only the page does, such as polling a payment.
 * Call the returned function when the work is over.
 */
export function holdPage(): () => void {
  const b = window.__ORLUNE__;
  return b?.hold ? b.hold() : () => {};
}

export async function appVersion(): Promise<string> {
  return String(await plugin("app.version"));
}

export async function restart(): Promise<void> {
  await plugin("process.restart");
}

// One shell subscription per event name, however many page handlers share it, so a shell
// that delivers once per listener id cannot make a handler run twice.
interface Subscription {
  handlers: Set<Handler>;
  id: Promise<unknown>;
}
const subscriptions = new Map<string, Subscription>();
const hooked = new WeakSet<OrluneBridge>();

function dispatch(name: string, payload: unknown): void {
  const sub = subscriptions.get(name);
  if (!sub) return;
  for (const handler of [...sub.handlers]) {
    try {
      handler(payload);
    } catch {
      // One failing handler must not keep the event from the others.
    }
  }
}

// The shell calls __event for every delivered event; the page chains its own dispatch in
// front of whatever the shell put there.
function hook(b: OrluneBridge): void {
  if (hooked.has(b)) return;
  const shellEvent = b.__event;
  b.__event = (name, payload) => {
    dispatch(name, payload);
    if (shellEvent) shellEvent.call(b, name, payload);
  };
  hooked.add(b);
}

/** Subscribes to a named event; resolves once the shell delivers it. */
export async function listen<T = unknown>(
  event: string,
  handler: (payload: T) => void,
): Promise<Unsubscribe> {
  const b = bridge();
  hook(b);
  let sub = subscriptions.get(event);
  if (!sub) {
    const created: Subscription = { handlers: new Set(), id: b.plugin("event.listen", { event }) };
    created.id.catch(() => {
      if (subscriptions.get(event) === created) subscriptions.delete(event);
    });
    subscriptions.set(event, created);
    sub = created;
  }
  const entry: Handler = (payload) => handler(payload as T);
  sub.handlers.add(entry);
  try {
    await sub.id;
  } catch (error) {
    sub.handlers.delete(entry);
    throw error;
  }
  const owner = sub;
  let done = false;
  return () => {
    if (done) return;
    done = true;
    owner.handlers.delete(entry);
    if (owner.handlers.size === 0 && subscriptions.get(event) === owner) {
      subscriptions.delete(event);
      owner.id.then((id) => b.plugin("event.unlisten", { event, id })).catch(() => {});
    }
  };
}
