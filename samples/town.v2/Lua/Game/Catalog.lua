-- What the build bar offers, in its order; the kinds' numbers come from Data/Buildings.
-- The spring update brings the cottage, whose art already shipped with the app.
return {
  version = "1.1",
  offers = { "House", "Farm", "Market", "Harbour", "Cottage" },
  -- The founding buildings of a new town, on plots of the map.
  founding = { { kind = "House", plot = "B2" }, { kind = "Farm", plot = "E1" }, { kind = "Market", plot = "C3" } },
}
