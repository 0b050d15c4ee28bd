#include "app/run_app.hpp"

int main(int argc, char** argv) { return lomarin::run_app(argc, argv); }
