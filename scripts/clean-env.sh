# Sourced by the scripts that run tests or the program headless: unsets every
# variable of the caller's desktop listed in tests/desktop-environment, so
# nothing reaches the caller's X server, session bus, sound server or session
# manager.
while read -r _kwel_name; do
  [[ -z $_kwel_name || $_kwel_name == \#* ]] || unset "$_kwel_name"
done <"$(dirname "${BASH_SOURCE[0]}")/../tests/desktop-environment"
unset _kwel_name
