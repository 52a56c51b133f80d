import type { Account } from "./types";

// Prices shown by the page and the basis of the dictation panel's length check; what is
// actually charged is the service's decision.
export const PRICING = {
  FREE_SECONDS_PER_MONTH: 600,
  PAYG_VND_PER_HOUR: 2999,
  SUBSCRIPTION_VND_PER_MONTH: 49999,
  SUBSCRIPTION_DAYS: 30,
} as const;

export const VND_PER_SECOND = PRICING.PAYG_VND_PER_HOUR / 3600;
export const TOPUP_AMOUNTS_VND = [20000, 50000, 100000, 200000] as const;

/** Seconds of dictation the account can still pay for; infinite with a subscription. */
export function remainingSeconds(account: Account): number {
  if (account.subscription?.active === true) return Infinity;
  return account.freeRemainingSeconds + Math.floor(account.walletBalanceVnd / VND_PER_SECOND);
}

const vndNumber = new Intl.NumberFormat("vi-VN", { maximumFractionDigits: 0 });

export function formatVnd(amount: number): string {
  // "|| 0" keeps a rounded -0 from printing as "-0".
  return `${vndNumber.format(Math.round(amount) || 0)} ₫`;
}

export function formatDuration(seconds: number): string {
  const t = Math.max(0, Math.round(seconds));
  const m = Math.floor(t / 60);
  const s = t % 60;
  return m === 0 ? `${s} giây` : `${m} phút ${s} giây`;
}
