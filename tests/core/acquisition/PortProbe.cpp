// Opens a serial port by the name a user gives the program, as the program
// does, and waits for one whole packet. Prints "opened <device>" and then
// "packet <text>"; exits 1 with the failure's message when it cannot.
#include "core/acquisition/SerialPort.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <thread>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: port_probe PORT-NAME\n");
        return 2;
    }
    try {
        ostrel::acquisition::PortSettings settings;
        settings.portName = argv[1];
        ostrel::acquisition::SerialPort port;
        if (const auto opened = port.Open(settings); !opened) {
            std::fprintf(stderr, "%s\n", opened.GetError().message.c_str());
            return 1;
        }
        std::printf("opened %s\n", port.DevicePath().c_str());
        std::fflush(stdout);
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            received += port.TakeReceived();
            const auto start = received.find('X');
            const auto stop = start == std::string::npos ? start : received.find(',', start);
            if (stop != std::string::npos) {
                std::printf("packet %s\n", received.substr(start + 1, stop - start - 1).c_str());
                return 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::fprintf(stderr, "no packet within 10 s\n");
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
    }
    return 1;
}
