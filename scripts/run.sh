#!/bin/sh
# Starts what runs so far. Replaced by the book search once the application exists.
BUILD=${1:-build}
echo "The book search application is not built yet; nothing to start in $BUILD."
