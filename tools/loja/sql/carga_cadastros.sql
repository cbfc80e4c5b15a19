-- Demo store: registers and balances generated on the server. The loader
-- replaces FUNCOES (the seeded pseudo-random functions), PRODUTOS,
-- PESSOAS, FOTO_CADA and DATA_BASE before running each block.

SET TERM ^ ;

EXECUTE BLOCK AS
  DECLARE I INTEGER;
  DECLARE K INTEGER;
  DECLARE CUSTO NUMERIC(15,4);
  DECLARE FOTO BLOB SUB_TYPE BINARY;
  DECLARE OBS BLOB SUB_TYPE TEXT;
  DECLARE PEDACO VARCHAR(200);
  DECLARE N INTEGER;
{FUNCOES}
BEGIN
  I = 1;
  WHILE (I <= {PRODUTOS}) DO
  BEGIN
    K = R(I * 31 + 1, 24);
    CUSTO = CUSTO_DE(I);
    FOTO = NULL;
    IF (MOD(I, {FOTO_CADA}) = 0) THEN
    BEGIN
      PEDACO = 'FOTO ' || I || ' ' || R(I * 31 + 9, 1000000) || ' ';
      N = 2 + R(I * 31 + 10, 6);
      FOTO = '';
      WHILE (N > 0) DO
      BEGIN
        FOTO = FOTO || LPAD('', 2000, PEDACO);
        N = N - 1;
      END
    END
    OBS = NULL;
    IF (MOD(I, 7) = 0) THEN OBS = 'Conservar em local seco e arejado.' || ASCII_CHAR(10) || 'Após aberto, consumir em até ' || (3 + R(I, 5)) || ' dias.';
    INSERT INTO PRODUTO (CODIGO, DESCRICAO, REFERENCIA, CODBARRA, EAN, UNIDADE, FKGRUPO, FKMARCA, EMPRESA,
        QTD_ATUAL, QTD_FISCAL, ESTOQUE_AVARIADO, E_MEDIO, PR_CUSTO, PERC_CUSTO, PR_CUSTO2, MARGEM, PR_VENDA,
        PR_CUSTO_ANTERIOR, PR_VENDA_ANTERIOR, ULT_COMPRA, ULT_COMPRA_ANTERIOR, DT_ULT_COMP, DATA_PRECO,
        PRECO_PROMO_VAREJO, PRECO_PROMO_ATACADO, INICIO_PROMOCAO, FIM_PROMOCAO, QTD_ATACADO, PR_ATACADO,
        NCM, CEST, CFOP, ATIVO, BALANCA, PESO, OBSERVACAO, FOTO, DATA_CADASTRO, DATA_ALTERACAO)
      VALUES (:I,
        DECODE(:K, 0, 'Café torrado e moído', 1, 'Açúcar cristal', 2, 'Feijão carioca', 3, 'Pão francês',
                   4, 'Maçã gala', 5, 'Leite integral', 6, 'Óleo de soja', 7, 'Sabão em pó',
                   8, 'Macarrão espaguete', 9, 'Água mineral sem gás', 10, 'Farinha de mandioca', 11, 'Chocolate ao leite',
                   12, 'Pêssego em calda', 13, 'Biscoito água e sal', 14, 'Requeijão cremoso', 15, 'Guaraná',
                   16, 'Linguiça toscana', 17, 'Queijo minas frescal', 18, 'Detergente líquido', 19, 'Pimentão verde',
                   20, 'Fubá mimoso', 21, 'Doce de leite', 22, 'Café solúvel', 'Polvilho azedo')
          || ' ' || DECODE(R(:I * 31 + 2, 8), 0, 'São João', 1, 'Três Corações', 2, 'Qualitá', 3, 'Itambé',
                   4, 'Ypê', 5, 'Pão Dourado', 6, 'Guaraná Jesus', 'Tio João')
          || ' ' || (100 + R(:I * 31 + 3, 20) * 50) || 'g',
        'REF-' || LPAD(:I, 6, '0'),
        '789' || LPAD(:I, 10, '0'),
        7890000000000 + :I,
        DECODE(MOD(:K, 4), 0, 'UN', 1, 'KG', 2, 'LT', 'PCT'),
        1 + MOD(:K, 6), 1 + R(:I * 31 + 2, 8), 1 + MOD(:I, 2),
        R(:I * 31 + 4, 400) - 20, R(:I * 31 + 5, 400), IIF(MOD(:I, 50) = 0, 1 + R(:I, 3), 0),
        :CUSTO, :CUSTO, 10.0000 + R(:I * 31 + 6, 400) / 100.0, :CUSTO * 1.05, 20.0000 + R(:I * 31 + 7, 6000) / 100.0,
        PRECO_DE(:I),
        :CUSTO, PRECO_DE(:I) - 0.50, :CUSTO, :CUSTO,
        DATEADD(-R(:I * 31 + 8, 200) DAY TO DATE '{DATA_BASE}'),
        DATEADD(-R(:I * 31 + 8, 200) * 86400 SECOND TO TIMESTAMP '{DATA_BASE} 09:00:00'),
        IIF(MOD(:I, 9) = 0, PRECO_DE(:I) * 0.9, NULL), IIF(MOD(:I, 9) = 0, PRECO_DE(:I) * 0.85, NULL),
        IIF(MOD(:I, 9) = 0, DATE '{DATA_BASE}', NULL), IIF(MOD(:I, 9) = 0, DATEADD(15 DAY TO DATE '{DATA_BASE}'), NULL),
        IIF(MOD(:I, 9) = 0, 12, NULL), PRECO_DE(:I) * 0.92,
        DECODE(MOD(:K, 5), 0, '09012100', 1, '17011400', 2, '19052090', 3, '22021000', '34022000'),
        IIF(MOD(:K, 5) = 1, '1700100', NULL), IIF(MOD(:K, 3) = 0, '5405', '5102'),
        IIF(MOD(:I, 97) = 0, 'N', 'S'), MOD(:K, 4) = 1, R(:I * 31 + 11, 5000) / 1000.0,
        :OBS, :FOTO,
        DATEADD(-R(:I * 31 + 12, 900) * 86400 SECOND TO TIMESTAMP '{DATA_BASE} 08:00:00'),
        DATEADD(-R(:I * 31 + 8, 200) * 86400 SECOND TO TIMESTAMP '{DATA_BASE} 09:00:00'));
    IF (MOD(I, 5) = 0) THEN
    BEGIN
      INSERT INTO PRODUTO_GRADE (CODIGO, FK_PRODUTO, TAMANHO, COR, QTD, CODBARRA)
        VALUES (:I / 5 * 2 - 1, :I, DECODE(R(:I * 31 + 13, 3), 0, 'P', 1, 'M', 'G'), 'Azul-marinho', R(:I * 31 + 14, 40), '780' || LPAD(:I * 2, 10, '0'));
      INSERT INTO PRODUTO_GRADE (CODIGO, FK_PRODUTO, TAMANHO, COR, QTD, CODBARRA)
        VALUES (:I / 5 * 2, :I, DECODE(R(:I * 31 + 15, 3), 0, 'M', 1, 'G', 'GG'), 'Pêssego', R(:I * 31 + 16, 40), '780' || LPAD(:I * 2 + 1, 10, '0'));
    END
    IF (MOD(I, 10) = 0) THEN
      INSERT INTO ESTOQUE_LOTE (CODIGO, FK_PRODUTO, LOTE, FABRICACAO, VALIDADE, QTD)
        VALUES (:I / 10, :I, 'L' || LPAD(R(:I * 31 + 17, 100000), 6, '0'),
          DATEADD(-R(:I * 31 + 18, 90) DAY TO DATE '{DATA_BASE}'), DATEADD(R(:I * 31 + 19, 300) DAY TO DATE '{DATA_BASE}'), R(:I * 31 + 20, 80));
    IF (MOD(I, 4) = 0) THEN
      INSERT INTO TABELA_PRECO_PROD_DETALHE (CODIGO, FK_MASTER, FK_PRODUTO, PRECO) VALUES (:I / 4, 1, :I, PRECO_DE(:I) * 0.915);
    IF (MOD(I, 25) = 0) THEN
      INSERT INTO PROMOCAO_PRODUTOS (CODIGO, FK_PROMOCAO, FK_PRODUTO, PRECO, QTD_MINIMA) VALUES (:I / 25, 1, :I, PRECO_DE(:I) * 0.8, 1);
    IF (MOD(I, 40) = 0 AND I > 40) THEN
      INSERT INTO PRODUTO_COMPOSICAO (CODIGO, FK_PRODUTO, FK_INSUMO, QTD) VALUES (:I / 40, :I, :I - 1, 0.2500);
    I = I + 1;
  END
END^

EXECUTE BLOCK AS
  DECLARE J INTEGER;
  DECLARE P INTEGER;
  DECLARE CLIENTE CHAR(1);
  DECLARE NOME VARCHAR(100);
  DECLARE V NUMERIC(15,2);
  DECLARE D DATE;
{FUNCOES}
BEGIN
  INSERT INTO PESSOA (CODIGO, RAZAO, FANTASIA, CLI, LIMITE, FKCIDADE, DATA_CADASTRO)
    VALUES (1, 'Consumidor final', 'Consumidor', 'S', 0, 1, TIMESTAMP '{DATA_BASE} 08:00:00');
  J = 2;
  WHILE (J <= {PESSOAS}) DO
  BEGIN
    CLIENTE = IIF(MOD(J, 10) = 0, 'N', 'S');
    NOME = DECODE(R(J * 17 + 1, 12), 0, 'José', 1, 'Maria', 2, 'João', 3, 'Ana', 4, 'Antônio', 5, 'Francisca',
                  6, 'Luís', 7, 'Conceição', 8, 'Sebastião', 9, 'Márcia', 10, 'Cláudio', 'Lúcia')
        || ' ' || DECODE(R(J * 17 + 2, 10), 0, 'da Silva', 1, 'Gonçalves', 2, 'Araújo', 3, 'Magalhães', 4, 'Simões',
                  5, 'Brandão', 6, 'Conceição', 7, 'Guimarães', 8, 'Assunção', 'Fernandes');
    IF (CLIENTE = 'N') THEN NOME = 'Distribuidora ' || DECODE(R(J * 17 + 3, 4), 0, 'Paraná', 1, 'Maranhão', 2, 'Goiás', 'Pará') || ' Ltda';
    INSERT INTO PESSOA (CODIGO, RAZAO, FANTASIA, CPF_CNPJ, RG_IE, CLI, FORN, FUNC, LIMITE, FKCIDADE, ENDERECO, BAIRRO, CEP,
        FONE, EMAIL, DATA_CADASTRO, SALARIO, MAE, DT_NASC, SEXO, ECIVIL, DT_ADMISSAO, DASH_EMAIL, DASH_PROPRIETARIO, NUM_USU)
      VALUES (:J, :NOME, IIF(:CLIENTE = 'N', 'Fornecedor ' || :J, NULL),
        IIF(:CLIENTE = 'N', LPAD(:J, 14, '0'), LPAD(R(:J * 17 + 4, 999999999), 11, '0')), NULL,
        :CLIENTE, IIF(:CLIENTE = 'N', 'S', 'N'), IIF(MOD(:J, 97) = 0, 'S', 'N'),
        IIF(:CLIENTE = 'S', R(:J * 17 + 5, 40) * 50.00, 0), 1 + R(:J * 17 + 6, 6),
        'Rua ' || DECODE(R(:J * 17 + 7, 5), 0, 'São Benedito', 1, 'Tiradentes', 2, 'Independência', 3, 'Marechal Deodoro', 'Bernardino de Campos') || ', ' || (1 + R(:J * 17 + 8, 3000)),
        DECODE(R(:J * 17 + 9, 4), 0, 'Centro', 1, 'Jardim Américo', 2, 'Vila Ercília', 'Boa Vista'),
        LPAD(15000 + R(:J, 5000), 5, '0') || '-000', '(17) 9' || LPAD(R(:J * 17 + 10, 99999999), 8, '0'),
        IIF(MOD(:J, 3) = 0, 'cliente' || :J || '@exemplo.com.br', NULL),
        DATEADD(-R(:J * 17 + 11, 1500) * 86400 SECOND TO TIMESTAMP '{DATA_BASE} 10:00:00'),
        IIF(MOD(:J, 97) = 0, 2100.00, NULL), IIF(MOD(:J, 4) = 0, 'Maria ' || DECODE(R(:J, 3), 0, 'Aparecida', 1, 'José', 'de Lourdes'), NULL),
        IIF(MOD(:J, 4) = 0, DATEADD(-(7000 + R(:J * 17 + 12, 15000)) DAY TO DATE '{DATA_BASE}'), NULL),
        IIF(MOD(:J, 2) = 0, 'F', 'M'), IIF(MOD(:J, 3) = 0, 'C', 'S'), IIF(MOD(:J, 97) = 0, DATE '2024-02-01', NULL),
        NULL, 'N', 0);
    IF (CLIENTE = 'S' AND MOD(J, 3) = 0) THEN
    BEGIN
      P = 0;
      WHILE (P < 3) DO
      BEGIN
        V = (500 + R(J * 17 + 20 + P, 20000)) / 100.00;
        D = DATEADD(-R(J * 17 + 30 + P, 700) DAY TO DATE '{DATA_BASE}');
        INSERT INTO PESSOA_CONTA (CODIGO, FKPESSOA, FKEMPRESA, DATA_EMISSAO, ENTRADA, SAIDA, DOCUMENTO, HISTORICO)
          VALUES (:J * 3 + :P, :J, 1, :D, IIF(:P = 1, 0, :V), IIF(:P = 1, :V / 2, 0),
                  'CONTA-' || :J || '-' || :P, IIF(:P = 1, 'Pagamento no balcão', 'Compra a prazo — caderneta'));
        P = P + 1;
      END
    END
    IF (CLIENTE = 'S' AND MOD(J, 5) = 0) THEN
    BEGIN
      INSERT INTO CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR, DATA, HISTORICO)
        VALUES (:J * 2, :J, 1, 'G', (1000 + R(:J * 17 + 40, 10000)) / 100.00,
                DATEADD(-R(:J * 17 + 41, 300) * 86400 SECOND TO TIMESTAMP '{DATA_BASE} 11:00:00'), 'Devolução de mercadoria');
      IF (MOD(J, 10) = 5) THEN
        INSERT INTO CLIENTE_CREDITO (CODIGO, FK_CLIENTE, FKEMPRESA, TIPO, VALOR, DATA, HISTORICO)
          VALUES (:J * 2 + 1, :J, 1, 'U', 5.00, TIMESTAMP '{DATA_BASE} 12:00:00', 'Usado na compra');
    END
    IF (CLIENTE = 'S' AND MOD(J, 2) = 0) THEN
    BEGIN
      P = 1;
      WHILE (P <= 3) DO
      BEGIN
        V = (2000 + R(J * 17 + 50 + P, 30000)) / 100.00;
        D = DATEADD(-R(J * 17 + 60, 120) DAY TO DATE '{DATA_BASE}');
        INSERT INTO CRECEBER (CODIGO, FKCLIENTE, FKEMPRESA, DTEMISSAO, DTVENCIMENTO, DTPAGAMENTO, SITUACAO, PARCELA,
            VALOR, VL_RESTANTE, DOC, HISTORICO)
          VALUES (:J * 3 + :P, :J, 1, :D, DATEADD(30 * :P DAY TO :D),
            IIF(R(:J * 17 + 70 + :P, 3) = 0, DATEADD(30 * :P DAY TO :D), NULL),
            IIF(R(:J * 17 + 70 + :P, 3) = 0, 'Q', 'A'), :P, :V,
            IIF(R(:J * 17 + 70 + :P, 3) = 0, 0, :V), 'CR' || :J, 'Crediário parcela ' || :P || '/3');
        P = P + 1;
      END
    END
    J = J + 1;
  END
END^

SET TERM ; ^
