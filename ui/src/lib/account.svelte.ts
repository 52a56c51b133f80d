import { errorText, invoke } from "./bridge";
import type { Account } from "./types";

const state = $state<{ account: Account | null; loading: boolean; error: string | null }>({
  account: null,
  loading: false,
  error: null,
});

/** The account shared by every view. Refreshes may overlap; the last answer stays. */
export const AccountStore = {
  get account(): Account | null {
    return state.account;
  },
  get loading(): boolean {
    return state.loading;
  },
  get error(): string | null {
    return state.error;
  },

  /** Never fails: a failure is kept in `error` and the previous account stays. */
  async refresh(): Promise<void> {
    state.loading = true;
    state.error = null;
    try {
      state.account = await invoke<Account>("api_get", { path: "/v1/account" });
    } catch (error) {
      state.error = errorText(error);
    } finally {
      state.loading = false;
    }
  },

  clear(): void {
    state.account = null;
  },
};
