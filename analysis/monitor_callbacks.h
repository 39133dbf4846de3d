#pragma once
// Callback types through which the monitor reports to the controller.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

// The annotated hardware list's compact text and the sum of all deviations.
using MonitorDataCallback = std::function<void(const std::string&, float)>;
// level, device name, device type, parameter or event information.
using GenerateEventCallback =
    std::function<void(int, const std::string&, const std::string&, const nlohmann::json&)>;
// device name, group, parameter name, value, deviation, level.
using ParameterInfoCallback = std::function<void(const std::string&, const std::string&,
                                                 const std::string&, float, float, int)>;
