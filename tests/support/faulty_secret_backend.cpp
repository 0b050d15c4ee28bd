#include "support/faulty_secret_backend.hpp"

#include <ostream>

namespace lomarin::testing {

std::ostream& operator<<(std::ostream& os, const SecretCall& call) {
  const char* op = call.op == SecretOp::Read    ? "read"
                   : call.op == SecretOp::Write ? "write"
                   : call.op == SecretOp::List  ? "list"
                                                : "remove";
  return os << op << "(" << call.name << ")";
}

FaultySecretBackend::FaultySecretBackend(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}

std::optional<SecretFailure> FaultySecretBackend::record(SecretOp op, std::string_view name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({op, std::string(name)});
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != op || it->name != name) continue;
    const SecretFailure failure = it->failure;
    if (it->once) faults_.erase(it);
    return failure;
  }
  return std::nullopt;
}

void FaultySecretBackend::run_after(SecretOp op, std::string_view name) {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    for (auto it = afters_.begin(); it != afters_.end(); ++it) {
      if (it->op == op && it->name == name) {
        action = std::move(it->action);
        afters_.erase(it);
        break;
      }
    }
  }
  if (action) action();
}

Result<std::optional<std::string>, SecretFailure> FaultySecretBackend::read(std::string_view service,
                                                                                      std::string_view name) {
  if (auto failure = record(SecretOp::Read, name)) return fail(*failure);
  auto result = inner_->read(service, name);
  run_after(SecretOp::Read, name);
  return result;
}

Result<void, SecretFailure> FaultySecretBackend::write(std::string_view service, std::string_view name,
                                                                 std::string_view value) {
  if (auto failure = record(SecretOp::Write, name)) return fail(*failure);
  auto result = inner_->write(service, name, value);
  run_after(SecretOp::Write, name);
  return result;
}

Result<void, SecretFailure> FaultySecretBackend::remove(std::string_view service, std::string_view name) {
  if (auto failure = record(SecretOp::Remove, name)) return fail(*failure);
  auto result = inner_->remove(service, name);
  run_after(SecretOp::Remove, name);
  return result;
}

Result<std::vector<std::string>, SecretFailure> FaultySecretBackend::entry_names(std::string_view service) {
  if (auto failure = record(SecretOp::List, "")) return fail(*failure);
  auto result = inner_->entry_names(service);
  run_after(SecretOp::List, "");
  return result;
}

void FaultySecretBackend::fail_on(SecretOp op, std::string name, SecretFailure failure) {
  std::lock_guard lock(mutex_);
  faults_.push_back({op, std::move(name), failure});
}

void FaultySecretBackend::fail_once(SecretOp op, std::string name, SecretFailure failure) {
  std::lock_guard lock(mutex_);
  faults_.push_back({op, std::move(name), failure, true});
}

void FaultySecretBackend::after_next(SecretOp op, std::string name, std::function<void()> action) {
  std::lock_guard lock(mutex_);
  afters_.push_back({op, std::move(name), std::move(action)});
}

void FaultySecretBackend::clear_faults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
}

std::vector<SecretCall> FaultySecretBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FaultySecretBackend::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

}  // namespace lomarin::testing
