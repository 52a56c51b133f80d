import { listen, plugin, restart } from "./bridge";

/** What the shell's check hands over when a newer release exists. */
export interface UpdateDescription {
  version: string;
  currentVersion?: string;
  date?: string | null;
  body?: string | null;
}

export type UpdateCheckResult =
  { available: false } | { available: true; version: string; notes: string | null; date: string | null };

interface ProgressMessage {
  seq: number;
  event: "Started" | "Progress" | "Finished";
  contentLength?: number | null;
  chunkLength?: number;
  data?: { contentLength?: number | null; chunkLength?: number };
}

/** The update found by the last check, shared by the start-up check and the settings view. */
export let pendingUpdate: UpdateDescription | null = null;

export async function checkForUpdate(): Promise<UpdateCheckResult> {
  let found: UpdateDescription | null;
  try {
    found = await plugin<UpdateDescription | null>("updater.check");
  } catch (error) {
    pendingUpdate = null;
    throw error;
  }
  if (!found) {
    pendingUpdate = null;
    return { available: false };
  }
  pendingUpdate = found;
  return { available: true, version: found.version, notes: found.body ?? null, date: found.date ?? null };
}

let channels = 0;

/**
 * Downloads and installs the checked update, reporting fractions 0…1, then restarts the
 * program; it only comes back by failing.
 */
export async function installUpdate(onProgress: (fraction: number) => void): Promise<void> {
  if (!pendingUpdate) throw "Chưa kiểm tra bản cập nhật.";

  let total = 0;
  let received = 0;
  const handle = (message: ProgressMessage) => {
    if (message.event === "Started") {
      total = message.data?.contentLength ?? message.contentLength ?? 0;
    } else if (message.event === "Progress") {
      received += message.data?.chunkLength ?? message.chunkLength ?? 0;
      if (total > 0) onProgress(received / total);
    } else if (message.event === "Finished") {
      onProgress(1);
    }
  };

  const channel = `${Date.now().toString(36)}-${++channels}`;
  const unsubscribe = await listen<ProgressMessage>(`updater://progress/${channel}`, inSequence(handle));
  try {
    await plugin("updater.download_and_install", { channel });
  } finally {
    unsubscribe();
  }
  pendingUpdate = null;
  await restart();
}

// The transport may deliver progress messages out of order; they are numbered from 0.
function inSequence(handle: (message: ProgressMessage) => void): (message: ProgressMessage) => void {
  let next = 0;
  const held = new Map<number, ProgressMessage>();
  return (message) => {
    held.set(message.seq, message);
    for (let m = held.get(next); m; m = held.get(next)) {
      held.delete(next);
      next += 1;
      handle(m);
    }
  };
}
