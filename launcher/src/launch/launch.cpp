#include "launch/launch.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <vector>

#include "main/environment.hpp"
#include "main/error.hpp"
#include "main/output.hpp"
#include "main/paths.hpp"
#include "main/text.hpp"

extern char** environ;

namespace talvoren {
namespace {

constexpr std::string_view kServerAddrVar = "TALVOREN_SERVER_ADDR";
constexpr std::string_view kAssetPathVar = "TALVOREN_ASSET_PATH";

// The launcher's own TALVOREN_SERVER_ADDR when it counts (even empty), else the manifest's.
std::string settle_server_addr(const Manifest& manifest) {
  return env_text(process_env, std::string(kServerAddrVar)).value_or(manifest.server_addr);
}

// True when an environment entry is the variable `name` ("NAME=..." or a bare "NAME").
bool names_variable(std::string_view entry, std::string_view name) {
  return entry.starts_with(name) && (entry.size() == name.size() || entry[name.size()] == '=');
}

// The launcher's whole environment, with the game's two variables replacing
// any values the launcher holds for them (never a second entry of a name).
std::vector<std::string> game_environment(const std::string& server_addr,
                                          const std::string& asset_dir) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (names_variable(text, kServerAddrVar) || names_variable(text, kAssetPathVar)) continue;
    entries.emplace_back(text);
  }
  entries.push_back(std::string(kServerAddrVar) + "=" + server_addr);
  entries.push_back(std::string(kAssetPathVar) + "=" + asset_dir);
  return entries;
}

// A NUL cannot travel through exec; it would silently cut the value short.
void refuse_nul_bytes(const std::vector<std::string>& argv, const std::string& server_addr) {
  bool found = server_addr.find('\0') != std::string::npos;
  for (const std::string& arg : argv) found = found || arg.find('\0') != std::string::npos;
  if (found) throw LauncherError("nul byte found in provided data");
}

std::vector<char*> c_array(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

void check_spawn_call(int rc) {
  if (rc != 0) throw_os_error(rc);
}

class SpawnActions {
 public:
  SpawnActions() { check_spawn_call(posix_spawn_file_actions_init(&actions_)); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { check_spawn_call(posix_spawnattr_init(&attributes_)); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// Starts the game; a failed exec comes back as posix_spawn's error number.
pid_t spawn_game(const std::string& binary, std::vector<std::string>& argv,
                 std::vector<std::string>& env) {
  SpawnActions actions;
  // Only standard input, output and error are the game's; whatever else the
  // launcher holds open (sockets, files) stays with the launcher.
  check_spawn_call(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));

  SpawnAttributes attributes;
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // the game gets SIGPIPE's default action, not ours
  check_spawn_call(posix_spawnattr_setsigdefault(attributes.get(), &defaults));
  check_spawn_call(posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGDEF));

  std::vector<char*> c_argv = c_array(argv);
  std::vector<char*> c_env = c_array(env);
  pid_t pid;
  check_spawn_call(posix_spawn(&pid, binary.c_str(), actions.get(), attributes.get(), c_argv.data(),
                               c_env.data()));
  return pid;
}

// Waits for the game's end: its exit code, or 1 when a signal ended it.
int wait_for_exit_code(pid_t pid) {
  int status;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw_errno();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

std::string game_binary_path(const std::string& install_dir) {
  return join_path(join_path(install_dir, "bin"), "talvoren");
}

int launch_game(const std::string& install_dir, const Manifest& manifest) {
  const std::string binary = game_binary_path(install_dir);
  if (!path_exists(binary))
    throw LauncherError("game binary is missing at " + display_form(binary));
  const std::string server_addr = settle_server_addr(manifest);
  const std::string asset_dir = join_path(install_dir, "assets");

  print_progress("launching " + display_form(binary));
  std::vector<std::string> argv{binary};
  argv.insert(argv.end(), manifest.launch_args.begin(), manifest.launch_args.end());
  refuse_nul_bytes(argv, server_addr);
  std::vector<std::string> env = game_environment(server_addr, asset_dir);
  return wait_for_exit_code(spawn_game(binary, argv, env));
}

}  // namespace talvoren
