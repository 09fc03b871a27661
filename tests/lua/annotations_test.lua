-- The editor definitions in types/vostel.lua against the loaded module: the
-- same functions on both sides, and each definition's @param lines naming
-- its parameters in order.
local t = require "helpers"
local vostel = require "vostel"

local here = debug.getinfo(1, "S").source:match("^@(.*)[/\\]") or "."
local path = here .. "/../../types/vostel.lua"

-- name -> {params = {...}, documented = {...}, returns = n}
local function read_definitions()
  local f = assert(io.open(path, "r"))
  local text = f:read("*a")
  f:close()
  local defs, order = {}, {}
  local pending_params, pending_returns = {}, 0
  for line in text:gmatch("[^\n]*") do
    local param = line:match("^%-%-%-@param%s+([%w_]+)")
    if param then
      pending_params[#pending_params + 1] = param
    elseif line:match("^%-%-%-@return") then
      pending_returns = pending_returns + 1
    end
    local name, list = line:match("^function%s+vostel%.([%w_]+)%s*%((.-)%)")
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

local defs, order, text = read_definitions()

local function sorted_keys(tbl)
  local keys = {}
  for k in pairs(tbl) do
    keys[#keys + 1] = k
  end
  table.sort(keys)
  return keys
end

return {
  {"the file is a language server definition file", check = function()
    t.eq(text:match("^%-%-%-@meta"), "---@meta", "first line")
  end},
  {"every function in the table is defined, and nothing else", check = function()
    local in_table = {}
    for k, v in pairs(vostel) do
      if type(v) == "function" then
        in_table[k] = true
      end
    end
    t.same(sorted_keys(defs), sorted_keys(in_table), "defined vs loaded")
  end},
  {"each definition documents its parameters in order and a result",
   check = function()
    for _, name in ipairs(order) do
      local d = defs[name]
      t.same(d.documented, d.params, name .. " @param")
      if d.returns < 1 then
        error(name .. ": no @return", 0)
      end
    end
  end},
}
