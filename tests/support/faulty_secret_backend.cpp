#include "support/faulty_secret_backend.hpp"

#include <ostream>

namespace lomarin::testing {

std::ostream& operator<<(std::ostream& os, const SecretCall& call) {
  const char* op = call.op == SecretOp::Read ? "read" : call.op == SecretOp::Write ? "write" : "remove";
  return os << op << "(" << call.name << ")";
}

FaultySecretBackend::FaultySecretBackend(std::shared_ptr<SecretBackend> inner) : inner_(std::move(inner)) {}

std::optional<SecretFailure> FaultySecretBackend::record(SecretOp op, std::string_view name) {
  std::lock_guard lock(mutex_);
  calls_.push_back({op, std::string(name)});
  for (const auto& fault : faults_) {
    if (fault.op == op && fault.name == name) return fault.failure;
  }
  return std::nullopt;
}

Result<std::optional<std::string>, SecretFailure> FaultySecretBackend::read(std::string_view service,
                                                                                      std::string_view name) {
  if (auto failure = record(SecretOp::Read, name)) return fail(*failure);
  return inner_->read(service, name);
}

Result<void, SecretFailure> FaultySecretBackend::write(std::string_view service, std::string_view name,
                                                                 std::string_view value) {
  if (auto failure = record(SecretOp::Write, name)) return fail(*failure);
  return inner_->write(service, name, value);
}

Result<void, SecretFailure> FaultySecretBackend::remove(std::string_view service, std::string_view name) {
  if (auto failure = record(SecretOp::Remove, name)) return fail(*failure);
  return inner_->remove(service, name);
}

void FaultySecretBackend::fail_on(SecretOp op, std::string name, SecretFailure failure) {
  std::lock_guard lock(mutex_);
  faults_.push_back({op, std::move(name), failure});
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
