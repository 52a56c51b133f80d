// The dictation status as the shell last sent it, read once as the page starts: a page made
// while a recording runs (the shell releases the page of a window hidden in the tray and makes
// it again when shown) must not show the panel as ready. Only the first panel takes it; a panel
// made later by switching tabs starts at ready, as before.
import { invoke } from "./bridge";
import type { StatusEvent } from "./types";

let startStatus: StatusEvent | null = null;

export async function readStartStatus(): Promise<void> {
  try {
    const status = await invoke<Partial<StatusEvent> | null>("get_status");
    if (status && typeof status.state === "string")
      startStatus = { state: status.state, message: String(status.message ?? "") };
  } catch {
    // An older shell without the command: the panel starts at ready.
  }
}

/** The status read at start, once; null afterwards. */
export function takeStartStatus(): StatusEvent | null {
  const status = startStatus;
  startStatus = null;
  return status;
}
