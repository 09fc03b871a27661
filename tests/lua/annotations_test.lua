-- The editor definitions in types/ against the loaded modules: the same
-- functions on both sides, and each definition's @param lines naming its
-- parameters in order; and the docs' worked example against its script.
local t = require "helpers"

local types = t.root .. "/types/"

-- name -> {params = {...}, documented = {...}, returns = n}, for the
-- functions defined as `function table_name.NAME(...)`.
local function read_definitions(path, table_name)
  local text = t.slurp(path)
  local defs, order = {}, {}
  local pending_params, pending_returns = {}, 0
  local pattern = "^function%s+" .. table_name .. "%.([%w_]+)%s*%((.-)%)"
  for line in text:gmatch("[^\n]*") do
    local param = line:match("^%-%-%-@param%s+([%w_]+)")
    if param then
      pending_params[#pending_params + 1] = param
    elseif line:match("^%-%-%-@return") then
      pending_returns = pending_returns + 1
    end
    local name, list = line:match(pattern)
    if name then
      local params = {}
      for p in list:gmatch("[^,%s]+") do
        params[#params + 1] = p
      end
      defs[name] = {params = params, documented = pending_params,
                    returns = pending_returns}
      order[#order + 1] = name
      pending_params, pending_returns = {}, 0
    end
  end
  return defs, order, text
end

local function sorted_keys(tbl)
  local keys = {}
  for k in pairs(tbl) do
    keys[#keys + 1] = k
  end
  table.sort(keys)
  return keys
end

-- Module name, definition file, the local table the file returns.
local modules = {
  {"vostel", "vostel.lua", "vostel"},
  {"vostel.buffer", "vostel/buffer.lua", "buffer"},
}

local cases = {}
for _, m in ipairs(modules) do
  local module, file, table_name = m[1], m[2], m[3]
  local loaded = require(module)
  local defs, order, text = read_definitions(types .. file, table_name)
  cases[#cases + 1] = {module .. ": a definition file returning its table",
    check = function()
      t.eq(text:match("^%-%-%-@meta [%w.]+"), "---@meta " .. module,
        "first line")
      t.eq(text:match("\nlocal " .. table_name .. " = {}\n") ~= nil, true,
        "local table")
      t.eq(text:match("\nreturn " .. table_name .. "\n$") ~= nil, true,
        "returned")
    end}
  cases[#cases + 1] = {module .. ": every function in the table is defined,"
    .. " and nothing else", check = function()
      local in_table = {}
      for k, v in pairs(loaded) do
        if type(v) == "function" then
          in_table[k] = true
        end
      end
      t.same(sorted_keys(defs), sorted_keys(in_table), "defined vs loaded")
    end}
  cases[#cases + 1] = {module .. ": each definition documents its parameters"
    .. " in order and a result", check = function()
      for _, name in ipairs(order) do
        local d = defs[name]
        t.same(d.documented, d.params, name .. " @param")
        if d.returns < 1 then
          error(name .. ": no @return", 0)
        end
      end
    end}
end

-- The worked example in docs/host.md is the example script's own code.
cases[#cases + 1] = {"docs/host.md shows lines of examples/mpv/vostel-save",
  check = function()
    local doc = t.slurp(t.root .. "/docs/host.md")
    local code = doc:match("```lua\n(.-)```")
    local script = t.slurp(t.root .. "/examples/mpv/vostel-save/main.lua")
    t.eq(code ~= nil and #code > 200, true, "a Lua block in docs/host.md")
    t.eq(script:find(code, 1, true) ~= nil, true,
      "docs/host.md's block is in main.lua")
  end}

return cases
