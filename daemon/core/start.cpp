/*
 * Brings the daemon up in a fixed order and then accepts window connections for the rest of its
 * life. main answers the command line, restarts the program once with other allocator settings and
 * calls run. There the data folder is prepared and locked, the log opened, the store opened under
 * that lock, the sockets bound, and the signal, hub and agent parts started, before the ready line
 * is written and accept_forever takes over the thread. Threads reach the hub through copies of one
 * channel sender. Until the log is open, failures go to standard error or are kept to be logged
 * later.
 */
#include "daemon/core/start.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>

#include "daemon/core/agent.hpp"
#include "daemon/core/conn.hpp"
#include "daemon/core/hub.hpp"
#include "daemon/core/intake.hpp"
#include "daemon/core/link.hpp"
#include "daemon/core/requests.hpp"
#include "daemon/core/socket.hpp"
#include "harness/registry.hpp"
#include "platform/backup.hpp"
#include "platform/data_folder.hpp"
#include "platform/data_lock.hpp"
#include "platform/hooks.hpp"
#include "platform/log.hpp"
#include "platform/peer.hpp"
#include "platform/process.hpp"
#include "platform/refusal.hpp"
#include "platform/signals.hpp"
#include "platform/thread.hpp"
#include "platform/utf8.hpp"
#include "protocol/hello.hpp"
#include "protocol/json.hpp"
#include "protocol/paths.hpp"
#include "protocol/refusal.hpp"
#include "protocol/text.hpp"
#include "store/sqlite.hpp"
#include "store/store.hpp"
#include "terminal/integration.hpp"

namespace brelk::daemon::start {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kLogLimit = 5'000'000;
constexpr rlim_t kOpenFiles = 10'240;
// Slots of SQLite's page cache, taken whole at start: state.db's connection caches up to about
// 480 pages (SQLite's default of 2,000 KiB), and the short-lived connections of the start-up
// checks and the JSON checks take a few more.
constexpr int kPageSlots = 512;

std::string sys_text(int code) { return SysError{code, {}}.message(); }

// For failures before the log is open. The line is built whole so that it goes out in one write; a
// failure of that write has nowhere to be reported.
void say(std::string_view text) {
  std::string line = "brelk-daemon: ";
  line += text;
  line += '\n';
  (void)!::write(2, line.data(), line.size());
}

// Step 2: the soft limit of open files raised to min(hard, 10,240).
std::string raise_open_files() {
  // Returns its outcome as text, because the log is not open yet when it runs.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return "cannot raise the soft limit of open files: " + sys_text(errno);
  }
  // Only ever raises the soft limit: with a hard limit of 4,096 the target is 4,096, and a soft
  // limit already at 65,536 stays there. The limit is read again after the change, so the text
  // reports what is in force.
  rlim_t target = std::min<rlim_t>(limit.rlim_max, kOpenFiles);
  if (target > limit.rlim_cur) {
    rlimit raised = limit;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
      return "cannot raise the soft limit of open files: " + sys_text(errno);
    }
  }
  return fmt::format("the soft limit of open files is {}", static_cast<unsigned long long>(limit.rlim_cur));
}

// Step 4: every inherited descriptor from 3 up, except the ready descriptor.
void close_inherited(std::optional<int> keep) {
  // Must run before the daemon opens descriptors of its own, since it closes whatever it finds.
  // When neither folder can be read, nothing is closed.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) dir = ::opendir("/dev/fd");
  if (!dir) return;
  std::vector<int> found;
  // The listing uses a descriptor itself. It is left out here because closedir closes it, and the
  // others are closed only after that, so that the listing does not change while it is read.
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    int fd = 0;
    std::string_view name(entry->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (ec != std::errc{} || end != name.data() + name.size()) continue;
    if (fd >= 3 && fd != own && (!keep || fd != *keep)) found.push_back(fd);
  }
  ::closedir(dir);
  for (int fd : found) ::close(fd);
}

// Step 10: the folder exists (one level), is a folder and has mode 0700.
std::optional<std::string> ready_folder(const fs::path& path) {
  // Follows a symbolic link, so a link to a folder is accepted. The mode is set below for a folder
  // that already existed as well.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (::mkdir(path.c_str(), 0700) != 0) return sys_text(errno);
  } else if (!S_ISDIR(st.st_mode)) {
    return std::string("the path is not a folder");
  }
  if (::chmod(path.c_str(), 0700) != 0) return sys_text(errno);
  return std::nullopt;
}

// Steps 18 and 19: the socket file of an earlier daemon removed, then bound with mode 0600.
void remove_old(const fs::path& path, std::string_view name) {
  // A missing file is the normal case and says nothing. After another failure the old file is
  // still there, and the bind that follows reports the error.
  if (::unlink(path.c_str()) == 0) {
    log::linef("deleted the run/{} of an earlier daemon", name);
  } else if (errno != ENOENT) {
    log::linef("cannot delete the old run/{}: {}", name, sys_text(errno));
  }
}

SysResult<Fd> bind_socket(const fs::path& path, std::string_view name) {
  // The old file has to go first, because bind fails on a path that exists. The new one is made
  // under the umask 077 that run sets, so it is closed to other users even before its mode becomes
  // 0600.
  remove_old(path, name);
  auto listener = listen_unix(path);
  if (!listener) return listener;
  (void)::chmod(path.c_str(), 0600);
  return listener;
}

// Called when a corrupt state.db was moved away. Deletes only entries that the listing marks as
// regular files, reads all names before the first deletion, and goes on after a failure.
void delete_scrollback_files(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_type == DT_REG) names.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const auto& name : names) {
    fs::path p = dir / name;
    if (::unlink(p.c_str()) != 0) log::linef("cannot delete {}: {}", p.native(), sys_text(errno));
  }
}

[[noreturn]] void accept_forever(Fd listener, std::shared_ptr<const ConnContext> ctx) {
  AcceptFailures failures;
  std::uint64_t n = 0;
  for (;;) {
    auto stream = accept_on(listener.get());
    if (!stream) {
      failures.failed("an accept on ui.sock", stream.error());
      continue;
    }
    // Counts accepted streams, including those that are not admitted, so the numbers in the log
    // and in the thread names can have gaps.
    ++n;
    // Checked here, before a thread or a buffer is made for it.
    auto place = conn::admit(*ctx, stream->get(), n);
    if (!place) continue;
    // The thread's body and this loop share the handle and the place, so the handle is still at
    // hand here when the thread does not start.
    auto held = std::make_shared<Fd>(std::move(*stream));
    auto kept = std::make_shared<WaitPlace>(std::move(*place));
    auto started = thread::spawn(fmt::format("conn-{}", n), [ctx, held, kept, n] {
      conn::serve(ctx, std::move(*held), n, std::move(*kept));
    });
    if (!started) {
      log::linef("cannot start the thread of connection {}: {}", n, started.error().message());
      // Closes the stream at once; the loop goes on with the next connection.
      held->reset();
      continue;
    }
    // Nobody joins a connection's thread; it owns what it needs through its captures.
    started->detach();
  }
}

}  // namespace

// Accepts a whole decimal number above 2 and nothing else: "5" and "+5" give 5, while "5x", an
// empty text, a number too large for 32 bits and the standard descriptors 0 to 2 give nothing.
std::optional<int> ready_fd(std::string_view text) {
  if (!utf8::valid(text) || text.empty()) return std::nullopt;
  std::string_view digits = text;
  // from_chars does not take a plus sign, so one is removed first.
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::int32_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (value <= 2) return std::nullopt;
  return value;
}

std::string socket_too_long_json(std::string_view path, std::uint64_t bytes) {
  return StartRefusal{StartRefusal::SocketPathTooLong{std::string(path), bytes}}.to_json();
}
std::string newer_schema_json(std::uint32_t found, std::uint32_t known) {
  return StartRefusal{StartRefusal::NewerSchema{found, known}}.to_json();
}
std::string does_not_open_json(std::string_view path) {
  return StartRefusal{StartRefusal::StateDoesNotOpen{std::string(path)}}.to_json();
}

// Gives every regular file directly in the folder the mode 0600. The failures come back as
// messages, since run calls this before the log is open, and one failure does not stop the rest.
std::vector<std::string> private_files(const fs::path& dir) {
  std::vector<std::string> messages;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    messages.push_back(fmt::format("cannot read {}: {}", dir.native(), sys_text(errno)));
    return messages;
  }
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  for (const auto& name : names) {
    fs::path p = dir / name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is skipped and the chmod below does not
    // reach a file elsewhere through it.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // The mask includes the set-user-id, set-group-id and sticky bits, so a file with the mode
    // 04600 is also reset.
    if ((st.st_mode & 07777) != 0600 && ::chmod(p.c_str(), 0600) != 0) {
      messages.push_back(fmt::format("cannot set the mode 0600 on {}: {}", p.native(), sys_text(errno)));
    }
  }
  return messages;
}

fs::path daemon_binary() {
  fs::path own = process::path(static_cast<std::uint32_t>(::getpid())).value_or(fs::path{});
  fs::path original = peer::original_path(own);
  std::error_code ec;
  fs::path canonical = fs::canonical(original, ec);
  // When the path cannot be resolved, the unresolved one is used rather than none.
  return ec ? original : canonical;
}

// Returns only when the start fails: 10 when the lock was not obtained, the result of
// refuse::refuse when a refusal is written, 1 otherwise. A successful start ends in
// accept_forever, which does not return.
std::uint8_t run(Plugs plugs) {
  ::setsid();
  const std::string limit_line = raise_open_files();
  // Read before close_inherited, which has to know the one descriptor to keep.
  std::optional<int> ready;
  if (const char* text = ::getenv("BRELK_READY_FD")) ready = ready_fd(text);
  close_inherited(ready);
  // Files made for the user (new project files) keep the user's own mask.
  process::remember_start_umask(::umask(077));

  Hooks hooks = Hooks::read();
  fs::path data;
  if (hooks.data_dir) {
    data = *hooks.data_dir;
  } else {
    auto dir = data::standard_dir();
    if (!dir) {
      say(dir.error().message());
      return 1;
    }
    data = *dir;
  }
  auto prepared = DataDir::prepare(data);
  if (!prepared) {
    say(fmt::format("the data folder {} is not ready: {}", data.native(), prepared.error().message()));
    return 1;
  }
  auto locked = prepared->lock();
  if (!locked) {
    say(fmt::format("the lock failed: {}", locked.error().message()));
    return 1;
  }
  // The call worked but gave no lock. This has its own exit code and no message, unlike a lock
  // that failed.
  if (!*locked) return 10;
  DataLock lock = std::move(**locked);
  // The result is kept and looked at further down, once there is a log to write it to.
  auto pid_written = lock.write_pid(static_cast<std::uint32_t>(::getpid()));

  const fs::path scrollback = data / "scrollback";
  const fs::path logs = data / "logs";
  for (const auto& folder : {scrollback, logs}) {
    if (auto failed = ready_folder(folder)) {
      say(fmt::format("{} is not ready: {}", folder.native(), *failed));
      return 1;
    }
  }
  auto messages = private_files(scrollback);
  for (auto& m : private_files(logs)) messages.push_back(std::move(m));

  // The folder logs has to exist by now. From here on failures go to the log, starting with the
  // messages kept so far.
  log::init(log::Log::in_dir(logs, kLogLimit, true));
  for (const auto& m : messages) log::line(m);
  log::linef("brelk-daemon {} starts, process {}", BuildId::current().text(), ::getpid());
  if (!pid_written) {
    log::linef("cannot write the process id into run/daemon.lock: {}", pid_written.error().message());
  }
  log::line(limit_line);

  if (auto flagged = backup::exclude_from_backup(scrollback); !flagged) {
    log::linef("cannot set the backup exclusion flag on scrollback/: {}", flagged.error().message());
  }
  if (auto written = terminal::files::start(data); !written) {
    log::linef("cannot write the start files of the shell integration: {}", written.error().message);
  }
  const fs::path binary = daemon_binary();
  link::keep(data, binary);

  const fs::path ui_path = data / "run" / paths::kUiSocket;
  // Without ui.sock no window can connect, so a path that is too long ends the start. The same
  // excess on agent.sock below only leaves that socket out.
  if (ui_path.native().size() > paths::kMaxSocketPath) {
    return refuse::refuse(data, socket_too_long_json(ui_path.native(), ui_path.native().size()),
                          refuse::Kind::SocketPathTooLong);
  }

  std::vector<Notice> notices;
  // Has to come before the store opens: SQLite takes a page cache only before it is initialised. A
  // failure costs no function, only the reserved memory.
  if (auto reserved = store::sql::reserve_page_cache(kPageSlots); !reserved)
    log::linef("the page cache stays on the heap: {}", reserved.error().text());
  // The lock moves into the store here, and with the store later into the hub, so it is held for
  // as long as they live rather than until run ends.
  auto opened = store::Store::open(store::HeldLock::hold(data, std::move(lock)));
  if (!opened) {
    log::linef("state.db does not open: {}", opened.error().error.text());
    // A database with a newer schema is told apart from one that does not open, and its refusal
    // carries both version numbers.
    if (opened.error().error.kind == store::OpenError::Kind::TooNew) {
      return refuse::refuse(data,
                            newer_schema_json(opened.error().error.found, opened.error().error.known),
                            refuse::Kind::NewerSchema);
    }
    return refuse::refuse(data, does_not_open_json(text::lossy_utf8(data.native())),
                          refuse::Kind::StateDoesNotOpen);
  }
  if (opened->upgraded) {
    log::linef("state.db moved from schema version {} to {}", opened->upgraded->first,
               opened->upgraded->second);
  }
  if (opened->moved) {
    log::linef("state.db was corrupt: the store moved it to {}", opened->moved->native());
    // The scrollback files go together with the database that was moved away; the start then
    // continues, and the notice for the hub names the moved file.
    delete_scrollback_files(scrollback);
    notices.push_back(Notice::store_corrupt(text::lossy_utf8(opened->moved->filename().native())));
  }
  std::optional<store::Store> store(std::move(opened->store));
  using K = store::Record::Kind;
  // Each record is read once just to log the ones that fail. The values are dropped, and a record
  // that cannot be read does not stop the start.
  const std::pair<K, std::string_view> records[] = {
      {K::Layout, "layout"},     {K::OpenItems, "open_items"}, {K::Window, "window"},
      {K::Appearance, "appearance"}, {K::Settings, "settings"}, {K::Keymaps, "keymaps"},
      {K::Recent, "recent"},     {K::Walkthrough, "walkthrough"}, {K::SpecsStores, "specs_stores"},
  };
  for (const auto& [kind, name] : records) {
    if (auto read = store->read(store::Record::of(kind)); !read) {
      log::linef("cannot read the record {}: {}", name, read.error().text());
    }
  }

  auto ui_listener = bind_socket(ui_path, paths::kUiSocket);
  if (!ui_listener) {
    log::linef("cannot bind {}: {}", ui_path.native(), ui_listener.error().message());
    return 1;
  }
  // The window's hello is checked against its sender, which the kernel names only on request.
  if (auto passed = peer::pass_credentials(ui_listener->get()); !passed) {
    log::linef("cannot ask for the senders on {}: {}", ui_path.native(), passed.error().message());
    return 1;
  }
  // Stays empty when the path is too long or the bind fails; the daemon then runs without
  // agent.sock.
  std::optional<Fd> agent_listener;
  const fs::path agent_path = data / "run" / paths::kAgentSocket;
  if (agent_path.native().size() > paths::kMaxSocketPath) {
    log::linef("the path of agent.sock has {} bytes, over the limit of 103, so the daemon runs "
               "without it",
               agent_path.native().size());
  } else if (auto bound = bind_socket(agent_path, paths::kAgentSocket)) {
    agent_listener = std::move(*bound);
  } else {
    log::linef("cannot bind {}: {}", agent_path.native(), bound.error().message());
  }

  for (const auto& m : harness::registry::prepare_run_folders(data)) log::line(m);
  Contexts::clear();

  auto [tx, rx] = channel<ToHub>();
  auto sigterm = signals::watch_sigterm();
  if (!sigterm) {
    log::linef("cannot set the SIGTERM handler: {}", sigterm.error().message());
    return 1;
  }
  // Turns each SIGTERM into a message, so that the hub stops on its own thread and not inside a
  // signal handler.
  auto signal_thread = thread::spawn(
      "signals", [tx = tx, pipe = std::make_shared<Fd>(std::move(*sigterm))] {
        while (signals::wait(pipe->get())) tx.send(msg::Stop{StopCause::sigterm});
      });
  if (!signal_thread) {
    log::linef("cannot start the signal thread: {}", signal_thread.error().message());
    return 1;
  }
  signal_thread->detach();

  HubInit init;
  init.store = std::move(store);
  init.hooks = hooks;
  init.data_dir = data;
  init.ui_socket = ui_path;
  init.daemon_binary = binary;
  init.notices = std::move(notices);
  init.tx = tx;
  init.plugs = std::move(plugs);
  auto hub = std::make_shared<Hub>(std::move(init));
  // Runs on this thread before the hub's own thread exists and before a connection is accepted, so
  // nothing else uses the hub meanwhile.
  hub->restore();
  auto hub_thread = thread::spawn("hub", [hub, rx = std::make_shared<HubReceiver>(std::move(rx))] {
    hub->run(std::move(*rx));
  });
  if (!hub_thread) {
    log::linef("cannot start the hub thread: {}", hub_thread.error().message());
    return 1;
  }
  hub_thread->detach();

  const std::uint32_t uid = peer::own_uid();
  // A failure here is logged only; windows are served all the same.
  if (agent_listener) {
    if (auto served = agent::serve(std::move(*agent_listener), tx, hooks, uid); !served) {
      log::linef("cannot start the listener of agent.sock: {}", served.error().message());
    }
  }
  // Written once ui.sock listens and the hub runs. A window that connects before the accept loop
  // starts waits in the listener's backlog. A start that failed earlier has returned without
  // writing this line.
  if (ready) {
    static constexpr char kReady[] = "ready\n";
    (void)!::write(*ready, kReady, 6);
    ::close(*ready);
  }
  log::linef("the daemon serves {}", ui_path.native());
  auto ctx = std::make_shared<const ConnContext>(ConnContext{tx, binary, uid, hooks, requests::table()});
  accept_forever(std::move(*ui_listener), std::move(ctx));
}

namespace {

// glibc keeps, in each thread, a cache of up to seven freed blocks of every size to about 1 KB,
// which count as in use for the heap: with the daemon's hundred threads (connections, readers,
// workers) they held a third of its heap, and, scattered between live blocks, they kept the
// heap's free space from joining, so that under a steady load its size crept up by a few MB an
// hour. The caches can only be turned off by glibc's tunables when the program starts, so the
// daemon starts itself again once with them, and gives back the caller's value of the variable
// before it runs anything else: the programs that it starts (shells, git, harnesses) keep theirs.
// A caller's own choice of these caches (in GLIBC_TUNABLES) holds instead.
constexpr const char* kTunables = "GLIBC_TUNABLES";
// Added after the caller's own tunables, separated by a colon.
constexpr const char* kNoCaches = "glibc.malloc.tcache_count=0";
// Across the new start: "=" and the caller's value, or "-" when the caller had none.
constexpr const char* kCallers = "BRELK_DAEMON_CALLER_TUNABLES";

// Passes through twice. The first run stores the caller's value in kCallers and starts the program
// again; the second finds kCallers, restores the value and returns, which also keeps the restart
// from repeating. It has to come before run, while there is no thread, lock or socket that the new
// start would cut off.
void start_without_thread_caches(char** argv) {
#ifdef __GLIBC__
  if (const char* kept = std::getenv(kCallers)) {
    // The value is copied into GLIBC_TUNABLES before kCallers is removed, because kept points into
    // that variable.
    if (kept[0] == '=') {
      ::setenv(kTunables, kept + 1, 1);
    } else {
      ::unsetenv(kTunables);
    }
    ::unsetenv(kCallers);
    return;
  }
  // The program's own path, not /proc/self/exe: the process takes its name from the file started.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  // The link names no regular file when, for example, the binary was deleted after the start. The
  // daemon then goes on with the caches.
  if (ec || self.empty() || !fs::is_regular_file(self, ec)) return;
  const char* had = std::getenv(kTunables);
  const std::string callers = had ? had : "";
  if (callers.find("glibc.malloc.tcache") != std::string::npos) return;
  // The sign in front tells an empty value from a missing one. A caller's "a=1" is kept as "=a=1"
  // and the new start gets "a=1:glibc.malloc.tcache_count=0"; an empty value is kept as "=", a
  // missing one as "-".
  const std::string kept = had ? "=" + callers : "-";
  const std::string with = callers.empty() ? kNoCaches : callers + ":" + kNoCaches;
  // execv comes back only when it fails. The lines after it then undo both variables, so that
  // programs started later see the caller's environment.
  if (::setenv(kCallers, kept.c_str(), 1) == 0 && ::setenv(kTunables, with.c_str(), 1) == 0)
    ::execv(self.c_str(), argv);
  // No new start: the daemon runs with the caches.
  if (had) {
    ::setenv(kTunables, callers.c_str(), 1);
  } else {
    ::unsetenv(kTunables);
  }
  ::unsetenv(kCallers);
#else
  (void)argv;
#endif
}

}  // namespace

int main(int argc, char** argv, Plugs plugs) {
  // A write to a peer that went away must fail, never end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  // The restart passes argv on unchanged, so the second pass takes this branch again.
  if (argc < 2) {
    start_without_thread_caches(argv);
    return run(std::move(plugs));
  }
  std::string_view word(argv[1]);
  if (word == "--version") {
    std::string line = "brelk-daemon " + BuildId::current().text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Output is buffered, so a failed write may show only at the flush; its result decides the
    // exit code.
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  std::fputs("usage: brelk-daemon [--version]\n", stderr);
  return 2;
}

}  // namespace brelk::daemon::start
