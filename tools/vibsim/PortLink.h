#pragma once

#include <optional>
#include <string>

namespace ostrel::vibsim {

// A symlink that makes the device reachable under a port name; removed again
// when this goes away, as long as it still points at the device.
class PortLink {
public:
    // Creates the link's folder (mode 0700) when missing. An existing
    // symlink at `path`, left by an earlier run, is replaced; anything else
    // there is an error.
    static std::optional<PortLink> Create(const std::string& path, const std::string& target, std::string& error);

    PortLink(PortLink&&) noexcept;
    PortLink& operator=(PortLink&&) = delete;
    PortLink(const PortLink&) = delete;
    ~PortLink();

    const std::string& Path() const { return m_path; }

private:
    PortLink(std::string path, std::string target);

    std::string m_path;
    std::string m_target;
};

}
