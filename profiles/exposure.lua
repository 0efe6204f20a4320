-- Exposure in sensor rows: the coarse integration time register of the sensor.
function exposure(rows)
  if writeReg(0x3012, rows) ~= 0 then error("exposure: register write failed") end
end
