#include <CLI/CLI.hpp>

int main(int argc, char** argv) {
  CLI::App app("Renders an XPS job to printer rasters.", "xpsrender");
  app.set_version_flag("--version", "xpsrender " XPSRENDER_VERSION);
  CLI11_PARSE(app, argc, argv);
}
