-- Writes the COMMANDS section of the man page for help2man (--include): every command's own
-- --help text, in order. Run with the module paths of a build: make man does.
local cli = require "zazurade.cli"

local function roff(text)
  local lines = {}
  for line in (text .. "\n"):gmatch("([^\n]*)\n") do
    line = line:gsub("\\", "\\e"):gsub("%-", "\\-")
    if line:match("^[.']") then line = "\\&" .. line end
    lines[#lines + 1] = line
  end
  return table.concat(lines, "\n")
end

local out = { "[COMMANDS]" }
for _, row in ipairs(cli.commands) do
  out[#out + 1] = ".SS " .. row.name:gsub("%-", "\\-")
  out[#out + 1] = ".nf"
  out[#out + 1] = roff(cli.command_help(row.name))
  out[#out + 1] = ".fi"
end
io.write(table.concat(out, "\n"), "\n")
