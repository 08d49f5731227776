#pragma once

// Reads a bench program's "--name [value]" arguments in order.

#include <stdexcept>
#include <string>

namespace benchargs {

class ArgumentReader
{
public:
    ArgumentReader(int argc, char **argv) : argc_(argc), argv_(argv) {}

    // Moves to the next argument; false once there are none left.
    bool next()
    {
        if (at_ + 1 >= argc_)
            return false;
        name_ = argv_[++at_];
        return true;
    }

    const std::string &name() const { return name_; }

    std::string value()
    {
        if (at_ + 1 >= argc_)
            throw std::runtime_error(name_ + " needs a value");
        return argv_[++at_];
    }

    int number() { return std::stoi(value()); }

private:
    int argc_;
    char **argv_;
    int at_ = 0;
    std::string name_;
};

} // namespace benchargs
