#pragma once
// How the list of Unity editors is learned from Unity Hub: from the Hub's own
// files, or by running the Hub. The GUI configuration keeps the user's choice
// and the editor refresh follows it.

#include <string_view>

namespace brumo_vpm::unity_hub {

enum class UnityHubAccessMethod { ReadConfig, CallHub };

// The names the method is stored and sent as, in the enumeration's order.
inline constexpr std::string_view kUnityHubAccessMethodNames[] = {"ReadConfig", "CallHub"};

}  // namespace brumo_vpm::unity_hub
