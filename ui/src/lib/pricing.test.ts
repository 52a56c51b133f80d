import { describe, expect, it } from "vitest";
import { formatDuration, formatVnd, remainingSeconds } from "./pricing";
import { describeAuthError } from "./auth";
import type { Account } from "./types";

function account(free: number, wallet: number, active = false): Account {
  return { freeRemainingSeconds: free, walletBalanceVnd: wallet, subscription: { active } };
}

describe("remainingSeconds", () => {
  it.each([
    [account(0, 2999), 3600],
    [account(0, 20000), 24008],
    [account(0, 49999), 60018],
    [account(0, 1), 1],
    [account(30, 0), 30],
    // free seconds are added unrounded, only the wallet part is floored
    [account(12.5, 2), 14.5],
    [account(-10, 0), -10],
    [account(0, 0, true), Infinity],
    [account(0, -5000, true), Infinity],
  ])("%o → %d", (acc, expected) => {
    expect(remainingSeconds(acc)).toBe(expected);
  });
});

describe("formatVnd", () => {
  it.each([
    [20000, "20.000 ₫"],
    [2999, "2.999 ₫"],
    [1234567.5, "1.234.568 ₫"],
    [49999, "49.999 ₫"],
    [0, "0 ₫"],
    [999.4, "999 ₫"],
    [-0.4, "0 ₫"],
    [-1500, "-1.500 ₫"],
  ])("%d → %s", (amount, text) => {
    expect(formatVnd(amount)).toBe(text);
  });
});

describe("formatDuration", () => {
  it.each([
    [45, "45 giây"],
    [600, "10 phút 0 giây"],
    [59.6, "1 phút 0 giây"],
    [59.4, "59 giây"],
    [-5, "0 giây"],
    [300, "5 phút 0 giây"],
    [3725, "62 phút 5 giây"],
  ])("%d → %s", (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe("describeAuthError", () => {
  it.each([
    ["auth_failed", "Đăng nhập thất bại. Thử lại."],
    ["access_denied", "Bạn đã từ chối cấp quyền."],
    ["timeout", "Đăng nhập thất bại (timeout)."],
    ["", "Đăng nhập thất bại ()."],
  ])("%s → %s", (code, message) => {
    expect(describeAuthError(code)).toBe(message);
  });
});
