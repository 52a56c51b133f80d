import { afterEach, beforeEach, vi } from "vitest";
import { cleanup, render } from "@testing-library/svelte";
import type { Component } from "svelte";
import { AccountStore } from "../lib/account.svelte";
import { flush, useFakeClock } from "./clock";

/**
 * What every view test starts from: a fake clock and no account held; afterwards the
 * rendered view is removed and the real timers come back. Call once at the top of the file.
 */
export function setUpViewTests(): void {
  beforeEach(() => {
    useFakeClock();
    AccountStore.clear();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });
}

/** Renders a view, as the root shows it, and lets the calls it makes on showing settle. */
export async function showView<Props extends Record<string, unknown>>(view: Component<Props>, props?: Props) {
  const rendered = render(view, props);
  await flush();
  return rendered;
}
