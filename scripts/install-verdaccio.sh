#!/usr/bin/env bash
# Installs the npm registry the packaging tests publish to: Verdaccio, pinned (6.8.0 is the newest
# release that runs on Node 20), into the project's own tools folder.
exec bash "$(dirname "$0")/install-node-tool.sh" verdaccio 6.8.0
