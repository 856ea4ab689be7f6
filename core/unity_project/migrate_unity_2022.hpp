#pragma once
// Preparing a Unity 2019 project for Unity 2022: the two XR standalone
// packages leave Packages/manifest.json, and every locked SDK package (and the
// VPM resolver) moves to its newest release made for Unity 2022.3
// (UnityProject::migrate_unity_2022).

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.hpp"
#include "core/unity_project/errors.hpp"

namespace brumo_vpm::unity_project {

struct MigrateUnity2022Error {
  // "Unity version is not 2019.x"
  struct UnityVersionNot2019 {};
  // "VPM package com.ziruro.base not found"
  struct VpmPackageNotFound {
    std::string package_name;
  };
  std::variant<UnityVersionNot2019, VpmPackageNotFound, AddPackageError, base::IoError> error;

  std::string to_string() const;
};

namespace migrate_unity_2022 {

// Written in full where it is used: inside UnityProject's members the class's
// own kLogTarget hides a using-declaration of this one.
inline constexpr std::string_view kLogTarget = "brumo_vpm::unity_project::migrate_unity_2022";
// Removed from Packages/manifest.json, in this order.
inline constexpr std::array<std::string_view, 2> kRemovedUpmPackages = {"com.unity.xr.oculus.standalone",
                                                                        "com.unity.xr.openvr.standalone"};
// The editor the new versions are chosen for.
inline constexpr std::string_view kUnity2022 = "2022.3.22f1";

}  // namespace migrate_unity_2022

}  // namespace brumo_vpm::unity_project
