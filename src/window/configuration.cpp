/*
 * Takes the window's defaults and adds the policy listed under its page's slash-led key.
 */
#include "window/configuration.hpp"

#include "window/pages.hpp"

namespace scrivela::window {

Configuration build_configuration() {
  Configuration configuration;
  configuration.policy = pages::policy_of("/" + configuration.page);
  return configuration;
}

}  // namespace scrivela::window
