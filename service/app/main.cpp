// orlune-service: a local stand-in for the Orlune transcription service.
#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/options.h"
#include "app/server.h"
#include "core/accounts.h"
#include "core/payments.h"
#include "core/recognizer.h"
#include "core/store.h"
#include "core/time_text.h"

namespace orlune::service {

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int fail(std::string_view message) {
  std::fprintf(stderr, "orlune-service: %.*s\n", static_cast<int>(message.size()), message.data());
  return kExitFailure;
}

Seconds now() {
  return std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::system_clock::now());
}

int pay(const Options& options) {
  auto db = open_store(options.data_dir);
  if (!db) return fail(db.error());
  auto payment = pay_by_code(db->get(), options.code, now());
  if (!payment) return fail(payment.error());
  auto account = load_account(db->get(), payment->account_id, now());
  if (!account) return fail(account.error());
  if (payment->kind == PaymentKind::Topup)
    std::printf("paid %s: %lld VND added to the wallet, which now holds %lld VND\n",
                payment->code.c_str(), static_cast<long long>(payment->amount_vnd),
                static_cast<long long>(account->wallet_vnd));
  else
    std::printf("paid %s: the subscription runs until %s\n", payment->code.c_str(),
                iso_utc(account->subscription_until.value_or(now())).c_str());
  return 0;
}

// Only SO_REUSEADDR: httplib's default also sets SO_REUSEPORT, which would let a second
// service share a taken port instead of reporting it.
void listener_options(socket_t sock) {
  int yes = 1;
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

int serve(const Options& options) {
  // Stop signals are taken by sigwait below, never by a handler on a random thread; the mask
  // set here is inherited by every thread started after it.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ServiceState state;
  auto db = open_store(options.data_dir);
  if (!db) return fail(db.error());
  state.db = std::move(*db);

  httplib::Server server;
  server.set_socket_options(listener_options);
  install_routes(server, state);
  int port = options.port;
  bool bound = false;
  if (port == 0) {
    port = server.bind_to_any_port("127.0.0.1");
    bound = port > 0;
  } else {
    bound = server.bind_to_port("127.0.0.1", port);
  }
  if (!bound) {
    const int error = errno;
    return fail("cannot listen on 127.0.0.1:" + std::to_string(options.port) + ": " +
                (error ? std::strerror(error) : "the port is taken or not allowed"));
  }
  // Loaded once the port is ours, so a taken port is reported at once.
  auto recognizer = load_recognizer(ORLUNE_SERVICE_MODEL_DIR);
  if (!recognizer) return fail(recognizer.error());
  state.recognizer = std::move(*recognizer);
  state.base_url = "http://127.0.0.1:" + std::to_string(port);
  std::printf("listening on %s\n", state.base_url.c_str());
  std::printf("sign in at %s/auth/google/start; data in %s\n", state.base_url.c_str(),
              options.data_dir.c_str());
  std::fflush(stdout);

  const pthread_t main_thread = pthread_self();
  bool listen_failed = false;
  std::atomic<bool> listener_done = false;
  std::thread listener([&] {
    listen_failed = !server.listen_after_bind();
    listener_done = true;
    // Wakes sigwait when the server ends by itself.
    pthread_kill(main_thread, SIGTERM);
  });
  // stop() reaches only a running accept loop; a signal right at start-up must not be lost.
  while (!server.is_running() && !listener_done)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  int signal = 0;
  sigwait(&stop_signals, &signal);
  server.stop();
  listener.join();
  return listen_failed ? fail("the server stopped unexpectedly") : 0;
}

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    std::fprintf(stderr, "orlune-service: %s\nTry 'orlune-service --help'.\n",
                 options.error().c_str());
    return kExitUsage;
  }
  switch (options->command) {
    case Command::Help:
      std::fputs(usage().c_str(), stdout);
      return 0;
    case Command::Pay:
      return pay(*options);
    case Command::Serve:
      break;
  }
  return serve(*options);
}

}  // namespace orlune::service

int main(int argc, char** argv) {
  return orlune::service::run(argc, argv);
}
