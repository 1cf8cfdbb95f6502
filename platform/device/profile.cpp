#include "platform/device/profile.h"

#include <mutex>

namespace device {

namespace {
struct State {
  std::mutex mu;
  nlohmann::json profile = nlohmann::json::object();
  std::filesystem::path appDir;
};
State& state() {
  static State* s = new State;
  return *s;
}
}  // namespace

void setProfile(nlohmann::json profile) {
  std::lock_guard l(state().mu);
  state().profile = profile.is_object() ? std::move(profile) : nlohmann::json::object();
}

nlohmann::json section(std::string_view name) {
  std::lock_guard l(state().mu);
  auto it = state().profile.find(std::string(name));
  if (it == state().profile.end() || it->is_null()) return nlohmann::json::object();
  return *it;
}

void setAppDir(std::filesystem::path dir) {
  std::lock_guard l(state().mu);
  state().appDir = std::move(dir);
}

std::filesystem::path appDir() {
  std::lock_guard l(state().mu);
  return state().appDir;
}

}  // namespace device
