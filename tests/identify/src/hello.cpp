#include <iostream>
#include <string>

int main(int argc, char**) {
    std::string greeting = "hello";
    std::cout << greeting << " " << argc << std::endl;
}
