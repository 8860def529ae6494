// kelvara serve (cli/serve.cpp): the page of cli/web and a JSON API over the
// subcommands, on a local HTTP server.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "commands.h"

namespace kelvara::cli {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 8765;
  bool open = false;  // start the default browser on the page
  unsigned jobs = 2;  // computations at once; more requests wait
};

// --materials-dir goes to common.materials_dirs, as for the other subcommands.
CLI::App* add_serve_command(CLI::App& app, ServeOptions& options, CommonOptions& common);
int run_serve(const CommonOptions& common, const ServeOptions& options);

}  // namespace kelvara::cli
