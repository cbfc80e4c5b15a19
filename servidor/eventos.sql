-- Corvane: the server tells the store's computers at once when its change
-- log (SYNC_LOG) receives rows, instead of each computer finding out on its
-- next look. Optional: without it the computers look every few seconds.
--
-- Apply on the store's server, as SYSDBA or the database owner (isql):
--   isql -user SYSDBA -password '...' servidor:/caminho/LOJA.FDB -i eventos.sql
-- Applying it again changes nothing. To take it away:
--   DROP TRIGGER SYNC_LOG_AVISO;
--
-- The event reaches each computer on a second connection that the server
-- opens on its events port: fix it in firebird.conf (RemoteAuxPort = 3051)
-- and let the store's computers reach it through the firewall, as 3050.

SET TERM ^ ;

-- The event is posted at the commit of the transaction that wrote the log,
-- once however many rows it wrote; a rolled-back one posts nothing.
CREATE OR ALTER TRIGGER SYNC_LOG_AVISO FOR SYNC_LOG
ACTIVE AFTER INSERT POSITION 32000
AS
BEGIN
  POST_EVENT 'SYNC_LOG';
END^

SET TERM ; ^

COMMIT;
