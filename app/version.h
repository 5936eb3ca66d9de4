#pragma once

#define PARLONET_VERSION "1.05"

namespace app {

// The program's version, shown in the title, the About box and the update check.
inline constexpr char APP_VERSION[] = PARLONET_VERSION;
// What the program calls itself in HTTP requests.
inline constexpr char USER_AGENT[] = "parlonet/" PARLONET_VERSION;
// Window title and Qt application name.
inline constexpr char APP_NAME[] = "Cliente Tarvo Ver. " PARLONET_VERSION " by N0CALL";

}  // namespace app
