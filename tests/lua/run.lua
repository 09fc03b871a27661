-- Runs test files against a build folder, without installing anything:
--   lua run.lua BUILD_DIR test_file.lua...
-- Each test file returns a list of cases. A case is either
--   {name, fn, {args...}, {expected results...}}
-- which calls fn with the arguments and compares every result, count
-- included (set n in the expected list to expect trailing nils), or
--   {name, check = function() ... end}
-- which fails when the check raises an error.
local build = assert(arg[1], "usage: run.lua BUILD_DIR test_file...")
local here = arg[0]:match("^(.*)[/\\]") or "."
local windows = package.config:sub(1, 1) == "\\"
local ext = windows and "dll" or "so"
package.cpath = table.concat({
  build .. "/?." .. ext,
  build .. "/tests/?." .. ext,
}, ";")
package.path = here .. "/?.lua;" .. package.path

local t = require "helpers"
local passed, failed = 0, 0

local function run_case(case)
  if case.check then
    return pcall(case.check)
  end
  local fn, args, expected = case[2], case[3] or {}, case[4] or {}
  return pcall(function()
    local results = t.pack(fn(t.unpack(args)))
    t.same(results, expected)
  end)
end

for i = 2, #arg do
  local file = arg[i]
  local ok, cases = pcall(dofile, file)
  if not ok then
    failed = failed + 1
    print("FAIL " .. file .. ": " .. tostring(cases))
  else
    for _, case in ipairs(cases) do
      local good, err = run_case(case)
      if good then
        passed = passed + 1
      else
        failed = failed + 1
        print("FAIL " .. file .. ": " .. case[1] .. ": " .. tostring(err))
      end
    end
  end
end

print(string.format("%d passed, %d failed", passed, failed))
os.exit(failed == 0 and 0 or 1)
