# Sourced by the scripts that run Node.js. Where the system's Node.js is older
# than the pages' build tools need, install-deps.sh puts a newer one (the npm
# registry's build of Node.js) into .tools/node; it then comes first on PATH.
_velmoa_node="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.tools/node/node_modules/node-linux-$(uname -m | sed 's/x86_64/x64/; s/aarch64/arm64/')/bin"
if [ -x "$_velmoa_node/node" ]; then PATH="$_velmoa_node:$PATH"; fi
unset _velmoa_node
