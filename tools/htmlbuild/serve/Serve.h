// `htmlbuild serve SITE.json`: builds a site, serves its outputs over HTTP,
// rebuilds what a changed file feeds, and reloads the pages a browser shows
// when they change.
//
//   htmlbuild serve [--port N] [--host ADDRESS] [--jobs N] [--root DIR] [--poll] SITE
//
// The folder served is the one that holds every page's output when the
// server starts, which must lie in the manifest's folder, or the one --root
// names; only the pages and asset copies the build writes are served from it. Served HTML pages get a small script that waits on
// /__htmlbuild/events (Server-Sent Events) and reloads the page when it is
// rebuilt; the files on disk never hold it. A page that fails to build, or
// whose template the check finds errors in, keeps its output, and the
// browser shows the reason or the findings over it, and which output it is.
#pragma once

namespace htmlbuild {

// The `serve` command: `argv` starts at "serve". Runs until SIGINT, SIGTERM
// or SIGHUP, then returns 0; returns 2 on a usage or manifest error at the
// start, or when it cannot listen (nothing served). Prints the address it
// serves on standard error, as "http://127.0.0.1:PORT/".
int runServeCommand(int argc, char** argv);

}  // namespace htmlbuild
