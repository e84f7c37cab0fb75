// `PaymentsConfig` and `ConnectionMode`: the settings a `CorvaneClient` is built with. Both only
// hold their values (nothing is parsed or checked here) and have no getters; the client constructor
// copies them out. The wallet key is kept in storage that is wiped when released, and no text of
// the object shows it.
#pragma once

#include <cstdint>
#include <string>

#include "p2p_transport/params.hpp"
#include "python/error.hpp"

namespace py_corvane_client::pyclient {

// A text wiped when released (key material).
struct WipedText {
  std::string text;
  WipedText() = default;
  explicit WipedText(std::string t) : text(std::move(t)) {}
  WipedText(const WipedText&) = default;
  WipedText(WipedText&&) noexcept = default;
  WipedText& operator=(const WipedText&) = default;
  WipedText& operator=(WipedText&&) noexcept = default;
  ~WipedText();
};

struct PaymentsSettings {
  std::string rpc_endpoint;
  WipedText private_key;
  std::uint64_t chain_id = 0;
  std::string payments_address;
  std::string blinding_factor_manager_address;
};

struct PaymentsConfigClass {
  using Value = PaymentsSettings;
  static python::Result<python::Object> build_type();
};

struct ConnectionModeClass {
  using Value = p2p_transport::ConnectionMode;
  static python::Result<python::Object> build_type();
};

// Copies out of the Python objects; TypeError for another object.
python::Result<PaymentsSettings> payments_settings_of(PyObject* o);
python::Result<p2p_transport::ConnectionMode> connection_mode_of(PyObject* o);

}  // namespace py_corvane_client::pyclient
