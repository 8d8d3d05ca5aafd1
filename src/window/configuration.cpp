#include "configuration.hpp"

#include "pages.hpp"

namespace scrivela::window {

Configuration build_configuration() {
  Configuration configuration;
  configuration.policy = pages::policy(pages::script_hashes());
  return configuration;
}

}  // namespace scrivela::window
