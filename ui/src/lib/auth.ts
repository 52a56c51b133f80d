/** The sign-in view's message for the error code a sign-in link carried. */
export function describeAuthError(code: string): string {
  switch (code) {
    case "auth_failed":
      return "Đăng nhập thất bại. Thử lại.";
    case "access_denied":
      return "Bạn đã từ chối cấp quyền.";
    default:
      return `Đăng nhập thất bại (${code}).`;
  }
}
