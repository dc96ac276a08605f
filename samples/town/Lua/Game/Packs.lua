-- Resource packs: tags downloaded from the content server the first time the player asks for
-- what they hold. The server's address is in Config/ContentServer.json, written into the app by
-- whoever starts the server.
local cjson = require "cjson"

local configPath = "Config/ContentServer.json"

local Packs = { running = {} }

function Packs.Configure()
  if not VFileSystem.ExistsFile(configPath) then
    Debug.Log("[pack] no content server configured; resource packs stay as they are")
    return false
  end
  local urls = cjson.decode(VFileSystem.ReadAllText(configPath)).urls
  AssetManager.SetCdnUrl(urls)
  Packs.configured = true
  return true
end

function Packs.Ready(tag)
  return AssetManager.IsSubpackageReady(tag)
end

-- Starts the download of `tag` unless it runs already. onProgress(percent) while it runs,
-- onDone(ok, error) once.
function Packs.Download(tag, onProgress, onDone)
  if Packs.running[tag] then return false end
  if not Packs.configured then
    onDone(false, "no content server")
    return false
  end
  local size = (AssetManager.GetTag2SizeDic() or {})[tag] or 0
  Debug.Log(string.format("[pack] downloading the %s pack (%d KiB)", tag, math.floor(size / 1024)))
  Packs.running[tag] = true
  local started, lastPercent = Time.realtimeSinceStartup, -1
  AssetManager.DownloadSubpackageBundles(2, function(done, total, speed, state, err)
    if state == SubpackageState.Complete then
      Packs.running[tag] = nil
      Debug.Log(string.format("[pack] the %s pack is ready: %d KiB in %.2f s", tag, math.floor(size / 1024),
                              Time.realtimeSinceStartup - started))
      onDone(true)
    elseif state == SubpackageState.Abort then
      Packs.running[tag] = nil
      Debug.LogWarning("[pack] the " .. tag .. " pack failed: error " .. tostring(err))
      onDone(false, tostring(err))
    elseif total > 0 then
      local percent = math.floor(done * 100 / total)
      if percent ~= lastPercent then
        lastPercent = percent
        onProgress(percent)
      end
    end
  end, { tag }, false)
  return true
end

return Packs
