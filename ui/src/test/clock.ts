import { tick } from "svelte";
import { vi } from "vitest";

// setImmediate stays real so that flush() can wait for every pending promise chain.
export function useFakeClock(): void {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "Date"] });
}

/** Lets every settled bridge answer and the DOM updates that follow run. */
export async function flush(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await new Promise<void>((resolve) => setImmediate(resolve));
    await tick();
  }
}

/** Moves the fake clock and lets whatever the timers started finish. */
export async function advance(ms: number): Promise<void> {
  await vi.advanceTimersByTimeAsync(ms);
  await flush();
}
