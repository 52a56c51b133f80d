/*
 * Supplies the HTML of the sign-in page as one constant string. The text has no placeholders, and
 * its styles are inline, with no script or web font to fetch. Control leaves the page in one of
 * two ways: the button posts the form to the approve path, and the refusal link is a plain GET to
 * the deny path. Both paths are written out in the markup.
 */
#include "app/signin_page.h"

namespace orlune::service {

// The view points at a string literal, which lives as long as the program, so callers may keep it
// without copying. The form action and the refusal link repeat kApprovePath and kDenyPath by hand,
// because a raw literal cannot refer to constants: change them together. The page declares UTF-8,
// so the Vietnamese text has to reach the browser as UTF-8 bytes.
std::string_view signin_page() {
  // The form posts, so a prefetch or a stray link never signs anyone in.
  return R"html(<!doctype html>
<html lang="vi">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Đăng nhập Orlune (dịch vụ cục bộ)</title>
<style>
  :root { --bg: #faf5ee; --fg: #3a302a; --muted: #78706a; --accent: #c2652a;
          --accent-hover: #e08850; --accent-subtle: rgba(194, 101, 42, 0.1);
          --surface: #f6f0e8; --border: rgba(216, 208, 200, 0.6); }
  * { box-sizing: border-box; }
  html, body { margin: 0; height: 100%; }
  body { background: var(--bg); color: var(--fg); display: flex; align-items: center;
         justify-content: center; padding: 0 2rem; line-height: 1.5;
         font-family: "Manrope", system-ui, "Segoe UI", "Cantarell", "Noto Sans", sans-serif; }
  main { width: 100%; max-width: 24rem; text-align: center; }
  .display { font-family: "EB Garamond", "Garamond", "Liberation Serif", "Noto Serif", serif; }
  .mark { width: 3.5rem; height: 3.5rem; margin: 0 auto 1.25rem; border-radius: 9999px;
          background: var(--accent-subtle); color: var(--accent); display: flex;
          align-items: center; justify-content: center; font-size: 1.5rem; font-weight: 600; }
  h1 { margin: 0; font-size: 1.5rem; font-weight: 600; }
  .muted { color: var(--muted); }
  .small { font-size: 0.875rem; margin: 0.25rem 0 0; }
  .notice { margin-top: 1.5rem; padding: 0.75rem 1rem; border: 1px solid var(--border);
            border-radius: 10px; background: var(--surface); font-size: 0.875rem;
            text-align: left; }
  .notice p { margin: 0; }
  .notice p + p { margin-top: 0.5rem; }
  button { margin-top: 1.5rem; width: 100%; padding: 0.625rem 1rem; border: 0;
           border-radius: 10px; background: var(--accent); color: #fff; font: inherit;
           font-weight: 600; cursor: pointer; }
  button:hover { background: var(--accent-hover); }
  .deny { display: inline-block; margin-top: 0.75rem; font-size: 0.875rem;
          color: var(--muted); }
</style>
</head>
<body>
<main>
  <div class="mark display" aria-hidden="true">O</div>
  <h1 class="display">Orlune</h1>
  <p class="small muted">Dịch vụ cục bộ chạy trên máy này</p>
  <div class="notice">
    <p><strong>Chỉ nhận dạng tiếng Anh (Mỹ).</strong> Dịch vụ cục bộ này dùng mô hình tiếng
    Anh (Mỹ) cho mọi bản ghi, kể cả khi ứng dụng chọn ngôn ngữ khác.</p>
    <p>Không cần tài khoản Google: mỗi lần đăng nhập đều vào cùng một tài khoản cục bộ.</p>
  </div>
  <form method="post" action="/auth/google/approve">
    <button type="submit">Đăng nhập và quay lại Orlune</button>
  </form>
  <a class="deny" href="/auth/google/deny">Từ chối</a>
</main>
</body>
</html>
)html";
}

}  // namespace orlune::service
